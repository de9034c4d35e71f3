#include "vkt/ui/console_server.h"

#include <unistd.h>

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common/http_guard.h"
#include "common/http_request_parts.h"
#include "common/text.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/core/password_hash.h"
#include "vkt/ui/console_files.h"
#include "vkt/ui/console_viewers.h"

namespace vkt {

namespace {

constexpr const char* kTokenHeader = "X-VKT-Token";
constexpr const char* kTokenMark = "@TOKEN@";

void Json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
  res.set_header("Cache-Control", "no-store");
}

}  // namespace

std::string SanitizedUploadName(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string out;
  for (char c : base) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (ok) out += c;
  }
  while (!out.empty() && out.front() == '.') out.erase(out.begin());
  if (out.size() > 64) out.resize(64);
  return out;
}

ConsoleServer::ConsoleServer(ConsoleFeed& feed, ConsoleHandlers handlers, ConsoleSecurity security, const Clock& clock)
    : feed_(feed),
      handlers_(std::move(handlers)),
      security_(std::move(security)),
      gate_([this](const std::string& address) {
        if (failureLog_) failureLog_(address);
      }, security_.passwords),
      access_(security_.access, gate_, clock),
      token_(RandomHex(24)) {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0) hostName_ = name;
  // Host names match without regard to case.
  std::transform(hostName_.begin(), hostName_.end(), hostName_.begin(), [](unsigned char c) { return std::tolower(c); });
}

ConsoleServer::~ConsoleServer() { Stop(); }

bool ConsoleServer::HostAllowed(const std::string& header) const {
  HostRule rule{.port = web_.Port(), .anyIpLiteral = true, .names = {"localhost"}};
  if (!hostName_.empty()) rule.names.push_back(hostName_);
  return vkt::HostAllowed(header, rule);
}

bool ConsoleServer::SameOrigin(const httplib::Request& req) const {
  const std::string site = req.get_header_value("Sec-Fetch-Site");
  if (!site.empty() && site != "same-origin") return false;
  const std::string origin = req.get_header_value("Origin");
  return origin.empty() || origin == (tls_ ? "https://" : "http://") + req.get_header_value("Host");
}

bool ConsoleServer::ChangeAllowed(const httplib::Request& req, const Caller& caller) const {
  // A program's key is no ambient credential: a foreign page cannot send it.
  if (caller.apiKey) return true;
  return EqualsConstantTime(req.get_header_value(kTokenHeader), caller.token) && SameOrigin(req);
}

ConsoleServer::Admission ConsoleServer::Admit(const httplib::Request& req, Caller& caller, int& retryAfter) {
  const std::string bearer = BearerToken(req.get_header_value("Authorization"));
  if (!bearer.empty()) {
    const PasswordGate::Result r = access_.CheckApiKey(req.remote_addr, bearer);
    retryAfter = r.retryAfterSeconds;
    if (r.verdict == PasswordGate::Verdict::kMatch) {
      caller.apiKey = true;
      return Admission::kAdmit;
    }
    return r.verdict == PasswordGate::Verdict::kNoMatch ? Admission::kRefuse : Admission::kBusy;
  }
  caller.session = access_.Find(CookieValue(req.get_header_value("Cookie"), kSessionCookie));
  if (caller.session) {
    caller.token = caller.session->token;
    return Admission::kAdmit;
  }
  if (access_.NeedsLogin(req.remote_addr)) return Admission::kLogin;
  caller.token = token_;
  return Admission::kAdmit;
}

// One guard for every route: the host, then who the caller is, then the token of a change.
void ConsoleServer::Guard(httplib::Server& svr) {
  svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (!HostAllowed(req.get_header_value("Host"))) {
      res.status = 403;
      return R::Handled;
    }
    const bool reads = req.method == "GET" || req.method == "HEAD";
    if (req.path == "/login" || req.path == "/console.css") {
      if (reads || SameOrigin(req)) return R::Unhandled;
      res.status = 403;
      return R::Handled;
    }
    Caller caller;
    int retryAfter = 0;
    switch (Admit(req, caller, retryAfter)) {
      case Admission::kAdmit:
        break;
      case Admission::kLogin:
        if (reads && (req.path == "/" || req.path.ends_with(".html"))) {
          res.set_redirect("/login");
          return R::Handled;
        }
        Json(res, 401, "{\"ok\":false,\"error\":\"login\"}");
        return R::Handled;
      case Admission::kRefuse:
        res.set_header("WWW-Authenticate", "Bearer");
        Json(res, 401, "{\"ok\":false,\"error\":\"key\"}");
        return R::Handled;
      case Admission::kBusy:
        res.set_header("Retry-After", std::to_string(std::max(1, retryAfter)));
        Json(res, 429, "{\"ok\":false,\"error\":\"wait\"}");
        return R::Handled;
    }
    if (!reads && !ChangeAllowed(req, caller)) {
      Json(res, 403, "{\"ok\":false}");
      return R::Handled;
    }
    return R::Unhandled;
  });
}

void ConsoleServer::Routes(httplib::Server& svr) {
  Guard(svr);

  // The page's token: the session's own, or the per-start one for loopback without a login.
  auto tokenOf = [this](const httplib::Request& req) {
    Caller caller;
    int retryAfter = 0;
    return Admit(req, caller, retryAfter) == Admission::kAdmit ? caller.token : std::string();
  };
  auto serveFile = [this](const std::string& name, const std::string& token, httplib::Response& res) {
    const EmbeddedFile* f = FindConsoleFile(name);
    if (!f) {
      res.status = 404;
      return;
    }
    std::string body(f->content);
    if (name == "index.html" || name == "login.html") {
      const size_t at = body.find(kTokenMark);
      if (at != std::string::npos) body.replace(at, std::string_view(kTokenMark).size(), token);
      const std::string lang = handlers_.language ? handlers_.language() : "pol";
      const size_t langAt = body.find("@LANG@");
      if (langAt != std::string::npos) body.replace(langAt, 6, lang == "pol" ? "pl" : "en");
      res.set_header("Cache-Control", "no-store");
      // The page frames nothing but its own report page, and nobody frames it.
      res.set_header("Content-Security-Policy",
                     "default-src 'self'; frame-src 'self'; frame-ancestors 'none'; object-src 'none'");
      res.set_header("X-Frame-Options", "DENY");
    } else {
      res.set_header("Cache-Control", "no-cache");
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(body, std::string(f->type).c_str());
  };
  svr.Get("/", [serveFile, tokenOf](const httplib::Request& req, httplib::Response& res) {
    serveFile("index.html", tokenOf(req), res);
  });
  svr.Get(R"(/([A-Za-z0-9_]+\.(html|js|css|svg)))", [serveFile, tokenOf](const httplib::Request& req, httplib::Response& res) {
    serveFile(req.matches[1].str(), tokenOf(req), res);
  });
  svr.Get("/login", [serveFile](const httplib::Request& req, httplib::Response& res) {
    serveFile("login.html", {}, res);
    std::string note;
    if (req.has_param("failed")) note = "Błędne hasło.";
    if (req.has_param("wait")) note = "Za dużo prób; spróbuj ponownie za chwilę.";
    const size_t at = res.body.find("@NOTE@");
    if (at != std::string::npos) res.body.replace(at, 6, note);
  });

  svr.Get("/api/events", [this, tokenOf](const httplib::Request& req, httplib::Response& res) {
    const std::string token = tokenOf(req);
    if (token.empty() || !EqualsConstantTime(req.get_header_value(kTokenHeader), token)) return Json(res, 403, "{}");
    const PollRequest poll = ReadPollRequest(req, kMaxPollSeconds);
    const std::string viewer = ConsoleViewers::ValidId(req.get_header_value(kViewerHeader));
    if (handlers_.viewerSeen) handlers_.viewerSeen(viewer);
    std::string body = feed_.Events(poll.since, poll.timeout, nullptr, viewer);
    eventBytes_ += body.size();
    Json(res, 200, body);
  });

  svr.Get(R"(/api/v1/([A-Za-z0-9/_-]{1,200}))", [this](const httplib::Request& req, httplib::Response& res) {
    ApiQuery query;
    for (const auto& [key, value] : req.params) query.emplace(key, value);
    const ApiAnswer answer = handlers_.api ? handlers_.api(req.matches[1].str(), query) : ApiAnswer{};
    if (answer.body.empty()) return Json(res, 503, "{\"error\":\"stopping\"}");
    Json(res, answer.status, answer.body);
  });

  svr.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    const std::string body = handlers_.metrics ? handlers_.metrics() : std::string();
    if (body.empty()) {
      res.status = 503;
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "text/plain; version=0.0.4; charset=utf-8");
  });

  // The guard has checked the caller and the token.
  svr.Post("/api/command", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.body.size() > kMaxCommand) return Json(res, 413, "{\"ok\":false}");
    const std::string viewer = ConsoleViewers::ValidId(req.get_header_value(kViewerHeader));
    const std::string answer = handlers_.command ? handlers_.command(req.body, req.remote_addr, viewer) : std::string();
    if (answer.empty()) return Json(res, 503, "{\"ok\":false}");
    Json(res, 200, answer);
  });

  // The report page runs sandboxed: no scripts, no forms, no way back into the console.
  svr.Get("/report", [this](const httplib::Request& req, httplib::Response& res) {
    // A frame sends no headers of ours: the viewer comes in the address.
    const std::string viewer = ConsoleViewers::ValidId(req.get_param_value("viewer"));
    const std::filesystem::path file = handlers_.reportFile ? handlers_.reportFile(viewer) : std::filesystem::path();
    std::string body;
    if (!file.empty()) {
      std::ifstream in(file, std::ios::binary);
      body.assign(std::istreambuf_iterator<char>(in), {});
    }
    res.set_header("Content-Security-Policy", "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data:");
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    // The converter writes its page in the depot's code page and names none.
    res.set_content(body, "text/html; charset=windows-1250");
  });

  svr.Post("/api/import", [this](const httplib::Request& req, httplib::Response& res) { Import(req, res); });
  LoginRoutes(svr);
}

void ConsoleServer::LoginRoutes(httplib::Server& svr) {
  svr.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
    const bool json = req.get_header_value("Content-Type").find("json") != std::string::npos;
    const std::string password = LoginPassword(req.get_header_value("Content-Type"), req.body);
    const PasswordHashes hashes = handlers_.passwordHashes ? handlers_.passwordHashes() : PasswordHashes{};
    // The built-in master password is known to anybody, so it opens no session. The worker has
    // run the start-up check of the master password before this one.
    const PasswordGate::Result r = gate_.Check(req.remote_addr, [&] {
      return VerifyPassword(hashes.service, password) || (!masterDefault_ && MasterPasswordMatches(hashes.master, password));
    });
    if (r.verdict == PasswordGate::Verdict::kMatch) {
      const ConsoleAccess::Session session = access_.Open();
      std::string cookie = std::string(kSessionCookie) + "=" + session.id + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                           std::to_string(std::chrono::seconds(access_.SessionLength()).count());
      if (tls_) cookie += "; Secure";
      res.set_header("Set-Cookie", cookie);
      if (json) return Json(res, 200, "{\"ok\":true}");
      return res.set_redirect("/", 303);
    }
    const bool wait = r.verdict != PasswordGate::Verdict::kNoMatch;
    if (wait) res.set_header("Retry-After", std::to_string(std::max(1, r.retryAfterSeconds)));
    if (json) return Json(res, wait ? 429 : 401, wait ? "{\"ok\":false,\"error\":\"wait\"}" : "{\"ok\":false}");
    res.set_redirect(wait ? "/login?wait=" + std::to_string(std::max(1, r.retryAfterSeconds)) : "/login?failed=1", 303);
  });
  svr.Post("/logout", [this](const httplib::Request& req, httplib::Response& res) {
    access_.Close(CookieValue(req.get_header_value("Cookie"), kSessionCookie));
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    Json(res, 200, "{\"ok\":true}");
  });
}

// Nothing is written unless the import takes files now; each upload gets a folder of its own and
// each file is written under a temporary name and renamed into place, so equal names never meet.
void ConsoleServer::Import(const httplib::Request& req, httplib::Response& res) {
  if (!req.is_multipart_form_data() || req.files.size() > kMaxUploadFiles) return Json(res, 400, "{\"ok\":false}");
  if (!handlers_.importAllowed || !handlers_.importAllowed()) return Json(res, 409, "{\"ok\":false}");
  std::error_code ec;
  const std::filesystem::path folder = handlers_.uploadFolder / RandomHex(8);
  std::filesystem::create_directories(folder, ec);
  std::vector<std::filesystem::path> stored;
  nlohmann::json refused = nlohmann::json::array();
  for (const auto& [field, file] : req.files) {
    const std::string name = SanitizedUploadName(file.filename);
    const std::filesystem::path target = folder / name;
    // A name met twice, or one whose temporary twin is taken, is refused rather than overwritten.
    if (name.empty() || std::filesystem::exists(target) || std::filesystem::exists(target.string() + ".tmp") ||
        !WriteFileAtomic(target, file.content)) {
      refused.push_back(name.empty() ? file.filename : name);
      continue;
    }
    stored.push_back(target);
  }
  std::vector<std::string> problems;
  const bool ok = handlers_.import && handlers_.import(stored, problems);
  if (!ok) std::filesystem::remove_all(folder, ec);
  nlohmann::json answer = {{"ok", ok}, {"stored", stored.size()}, {"refused", refused}, {"problems", problems}};
  Json(res, ok ? 200 : 409, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool ConsoleServer::Start(const std::string& bind, int port) {
  tls_ = !security_.certificate.empty() && !security_.key.empty();
  std::unique_ptr<httplib::Server> server;
  if (tls_) {
    auto tls = std::make_unique<BoundedServer<httplib::SSLServer>>(security_.connections, security_.certificate.c_str(),
                                                                  security_.key.c_str());
    if (!tls->is_valid()) return false;
    server = std::move(tls);
  } else {
    server = std::make_unique<BoundedServer<httplib::Server>>(security_.connections);
  }
  server->set_keep_alive_timeout(kMaxPollSeconds + 1);
  server->set_keep_alive_max_count(kKeepAliveRequests);
  server->set_payload_max_length(kMaxUpload);
  server->set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(security_.connections.header).count(), 0);
  Routes(*server);
  // The gate's worker checks the master password before any login can reach it.
  return web_.Start(std::move(server), bind.empty() ? "127.0.0.1" : bind, port, [this] {
    gate_.Run([this, hashes = handlers_.passwordHashes ? handlers_.passwordHashes() : PasswordHashes{}] {
      masterDefault_ = MasterPasswordIsDefault(hashes.master);
      if (handlers_.masterPasswordChecked) handlers_.masterPasswordChecked(masterDefault_);
    });
  });
}

void ConsoleServer::Stop() {
  feed_.Close();
  gate_.Stop();
  web_.Stop();
}

}  // namespace vkt
