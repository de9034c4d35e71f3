/*
 * Wires the console's routes onto an HttpServer and puts one guard in front of them. Start builds
 * a fresh server, sets up TLS and the upload spool, registers the routes, and has the password
 * gate's worker check the master password before binding. For each request Guard checks the Host
 * header, then Admit classes the caller as API key, session, login-free caller with the per-start
 * token, or one that must log in, and ChangeAllowed demands the page token and same origin for
 * writes. Routes then pass work to the ConsoleHandlers callbacks, the feed's long poll, or Import.
 */
#include "vkt/ui/console_server.h"

#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "common/flush_folder.h"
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
// The mark in served pages that is replaced by the caller's token.
constexpr const char* kTokenMark = "@TOKEN@";

void Json(HttpResponse& res, int status, const std::string& body) {
  res.status = status;
  res.SetContent(body, "application/json");
  // no-store keeps JSON answers, which carry state and tokens, out of every cache.
  res.SetHeader("Cache-Control", "no-store");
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
  // A zeroed buffer and a length one short keep the name terminated even when it is cut. On
  // failure hostName_ stays empty and only "localhost" and IP literals match.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0) hostName_ = name;
  // Host names match without regard to case.
  std::transform(hostName_.begin(), hostName_.end(), hostName_.begin(), [](unsigned char c) { return std::tolower(c); });
}

ConsoleServer::~ConsoleServer() { Stop(); }

bool ConsoleServer::HostAllowed(const std::string& header) const {
  // The rule is built on each call from the bound port.
  HostRule rule{.port = Port(), .anyIpLiteral = true, .names = {"localhost"}};
  if (!hostName_.empty()) rule.names.push_back(hostName_);
  return vkt::HostAllowed(header, rule);
}

bool ConsoleServer::SameOrigin(const HttpRequest& req) const {
  const std::string site = req.Header("Sec-Fetch-Site");
  // A missing Sec-Fetch-Site passes; any value except "same-origin" is refused.
  if (!site.empty() && site != "same-origin") return false;
  const std::string origin = req.Header("Origin");
  // Origin, when sent, must be the scheme plus the request's own Host header.
  return origin.empty() || origin == (tls_ ? "https://" : "http://") + req.Header("Host");
}

bool ConsoleServer::ChangeAllowed(const HttpRequest& req, const Caller& caller) const {
  // A program's key is no ambient credential: a foreign page cannot send it.
  if (caller.apiKey) return true;
  // Both checks are needed: the token proves the caller read our page, and the origin check
  // refuses cross-site requests. The comparison takes constant time so timing does not reveal how
  // much of the token matched.
  return EqualsConstantTime(req.Header(kTokenHeader), caller.token) && SameOrigin(req);
}

ConsoleServer::Admission ConsoleServer::Admit(const HttpRequest& req, Caller& caller, int& retryAfter) {
  const std::string bearer = BearerToken(req.Header("Authorization"));
  // A bearer header decides on its own: a wrong key is refused even when a valid session cookie
  // comes with it.
  if (!bearer.empty()) {
    const PasswordGate::Result r = access_.CheckApiKey(req.remoteAddress, bearer);
    retryAfter = r.retryAfterSeconds;
    if (r.verdict == PasswordGate::Verdict::kMatch) {
      caller.apiKey = true;
      return Admission::kAdmit;
    }
    // Any verdict besides kNoMatch is a throttled gate and becomes kBusy, which answers 429.
    return r.verdict == PasswordGate::Verdict::kNoMatch ? Admission::kRefuse : Admission::kBusy;
  }
  caller.session = access_.Find(CookieValue(req.Header("Cookie"), kSessionCookie));
  if (caller.session) {
    caller.token = caller.session->token;
    return Admission::kAdmit;
  }
  // When no login is needed, the caller gets the per-start token.
  if (access_.NeedsLogin(req.remoteAddress)) return Admission::kLogin;
  caller.token = token_;
  return Admission::kAdmit;
}

// One guard for every route, before any body is read: the host, then who the caller is, then the
// token of a change. A key not yet seen correct is checked on a worker, never on an event loop.
HttpServer::Verdict ConsoleServer::Guard(const HttpRequest& req, HttpResponse& res, bool mayWait) {
  using V = HttpServer::Verdict;
  if (!HostAllowed(req.Header("Host"))) {
    res.status = 403;
    return V::kAnswered;
  }
  const bool reads = req.method == "GET" || req.method == "HEAD";
  // The login page and its stylesheet must work without a session; a POST to them still needs the
  // same origin.
  if (req.path == "/login" || req.path == "/console.css") {
    if (reads || SameOrigin(req)) return V::kPass;
    res.status = 403;
    return V::kAnswered;
  }
  if (!mayWait && access_.ApiKeyNeedsGate(BearerToken(req.Header("Authorization")))) return V::kLater;
  Caller caller;
  int retryAfter = 0;
  switch (Admit(req, caller, retryAfter)) {
    case Admission::kAdmit:
      break;
    case Admission::kLogin:
      // Pages are redirected to the login page; everything else gets a JSON 401 the script can act
      // on.
      if (reads && (req.path == "/" || req.path.ends_with(".html"))) {
        res.Redirect("/login");
        return V::kAnswered;
      }
      Json(res, 401, "{\"ok\":false,\"error\":\"login\"}");
      return V::kAnswered;
    case Admission::kRefuse:
      res.SetHeader("WWW-Authenticate", "Bearer");
      Json(res, 401, "{\"ok\":false,\"error\":\"key\"}");
      return V::kAnswered;
    case Admission::kBusy:
      // Retry-After is at least one second.
      res.SetHeader("Retry-After", std::to_string(std::max(1, retryAfter)));
      Json(res, 429, "{\"ok\":false,\"error\":\"wait\"}");
      return V::kAnswered;
  }
  // Reads never need the token; changes made with an API key pass in ChangeAllowed.
  if (!reads && !ChangeAllowed(req, caller)) {
    Json(res, 403, "{\"ok\":false}");
    return V::kAnswered;
  }
  return V::kPass;
}

void ConsoleServer::Routes(HttpServer& svr) {
  svr.SetGuard([this](const HttpRequest& req, HttpResponse& res, bool mayWait) { return Guard(req, res, mayWait); });
  // Answers that wait for the main loop, a long poll or a disk run on the server's workers.
  const HttpServer::Route waits{.waits = true};

  // The page's token: the session's own, or the per-start one for loopback without a login. The
  // guard has admitted the caller, so no key check waits here.
  auto tokenOf = [this](const HttpRequest& req) {
    Caller caller;
    int retryAfter = 0;
    // Empty when the caller is not admitted, as on /console.css, which the guard lets through
    // without a caller check.
    return Admit(req, caller, retryAfter) == Admission::kAdmit ? caller.token : std::string();
  };
  auto serveFile = [this](const std::string& name, const std::string& token, HttpResponse& res) {
    const EmbeddedFile* f = FindConsoleFile(name);
    if (!f) {
      res.status = 404;
      return;
    }
    std::string body(f->content);
    // Only these four pages get the token and language marks and the strict headers; only the
    // first occurrence of each mark is replaced.
    if (name == "index.html" || name == "login.html" || name == "fleet.html" || name == "links.html") {
      const size_t at = body.find(kTokenMark);
      if (at != std::string::npos) body.replace(at, std::string_view(kTokenMark).size(), token);
      const std::string lang = handlers_.language ? handlers_.language() : "pol";
      const size_t langAt = body.find("@LANG@");
      // 6 is the length of "@LANG@"; "pol" gives "pl", every other code "en".
      if (langAt != std::string::npos) body.replace(langAt, 6, lang == "pol" ? "pl" : "en");
      res.SetHeader("Cache-Control", "no-store");
      // The page frames nothing but its own report page, and nobody frames it.
      res.SetHeader("Content-Security-Policy",
                    "default-src 'self'; frame-src 'self'; frame-ancestors 'none'; object-src 'none'");
      res.SetHeader("X-Frame-Options", "DENY");
    } else {
      // no-cache lets browsers keep static files but revalidate them.
      res.SetHeader("Cache-Control", "no-cache");
    }
    res.SetHeader("X-Content-Type-Options", "nosniff");
    res.SetContent(std::move(body), std::string(f->type));
  };
  svr.Get("/", [serveFile, tokenOf](const HttpRequest& req, HttpResponse& res) {
    serveFile("index.html", tokenOf(req), res);
  });
  // The pattern allows letters, digits and "_" plus one fixed extension, so no slash or extra dot
  // reaches FindConsoleFile.
  svr.Get(R"(/([A-Za-z0-9_]+\.(html|js|css|svg)))", [serveFile, tokenOf](const HttpRequest& req, HttpResponse& res) {
    serveFile(req.matches[1], tokenOf(req), res);
  });
  svr.Get("/login", [serveFile](const HttpRequest& req, HttpResponse& res) {
    // The login page gets an empty token.
    serveFile("login.html", {}, res);
    std::string note;
    if (req.HasParam("failed")) note = "Błędne hasło.";
    // When both parameters are present, the wait note wins.
    if (req.HasParam("wait")) note = "Za dużo prób; spróbuj ponownie za chwilę.";
    const size_t at = res.body.find("@NOTE@");
    if (at != std::string::npos) res.body.replace(at, 6, note);
  });

  svr.Get("/api/events", [this, tokenOf](const HttpRequest& req, HttpResponse& res) {
    const std::string token = tokenOf(req);
    // The poll is a GET but still checked against the token, since its answer carries the feed's
    // data.
    if (token.empty() || !EqualsConstantTime(req.Header(kTokenHeader), token)) return Json(res, 403, "{}");
    const PollRequest poll = ReadPollRequest(req, kMaxPollSeconds);
    // An invalid viewer id becomes empty and receives no "@"-owned sections with a non-empty
    // owner.
    const std::string viewer = ConsoleViewers::ValidId(req.Header(kViewerHeader));
    if (handlers_.viewerSeen) handlers_.viewerSeen(viewer);
    std::string body = feed_.Events(poll.since, poll.timeout, nullptr, viewer);
    eventBytes_ += body.size();
    Json(res, 200, body);
  }, waits);

  const auto readOnly = [](const std::function<ApiAnswer(const std::string&, const ApiQuery&)>& handler) {
    // The route refers to the handler held in handlers_, not to a copy of it.
    return [&handler](const HttpRequest& req, HttpResponse& res) {
      const ApiQuery query(req.params.begin(), req.params.end());
      const ApiAnswer answer = handler ? handler(req.matches[1], query) : ApiAnswer{};
      // An empty body means the window is gone and gives 503.
      if (answer.body.empty()) return Json(res, 503, "{\"error\":\"stopping\"}");
      Json(res, answer.status, answer.body);
    };
  };
  svr.Get(R"(/api/v1/([A-Za-z0-9/_-]{1,200}))", readOnly(handlers_.api), waits);
  svr.Get(R"(/api/view/(fleet|links))", readOnly(handlers_.views), waits);

  svr.Get("/metrics", [this](const HttpRequest&, HttpResponse& res) {
    std::string body = handlers_.metrics ? handlers_.metrics() : std::string();
    // No figures means the window is gone and gives a bare 503.
    if (body.empty()) {
      res.status = 503;
      return;
    }
    res.SetHeader("Cache-Control", "no-store");
    res.SetContent(std::move(body), "text/plain; version=0.0.4; charset=utf-8");
  }, waits);

  // The guard has checked the caller and the token.
  svr.Post("/api/command", [this](const HttpRequest& req, HttpResponse& res) {
    const std::string viewer = ConsoleViewers::ValidId(req.Header(kViewerHeader));
    const std::string answer =
        handlers_.command ? handlers_.command(req.body, req.remoteAddress, viewer) : std::string();
    // An empty answer, including a missing handler, means the window is gone.
    if (answer.empty()) return Json(res, 503, "{\"ok\":false}");
    Json(res, 200, answer);
  }, {.maxBody = kMaxCommand, .waits = true});

  // The report page runs sandboxed: no scripts, no forms, no way back into the console.
  svr.Get("/report", [this](const HttpRequest& req, HttpResponse& res) {
    // A frame sends no headers of ours: the viewer comes in the address.
    const std::string viewer = ConsoleViewers::ValidId(req.Param("viewer"));
    const std::filesystem::path file = handlers_.reportFile ? handlers_.reportFile(viewer) : std::filesystem::path();
    // A missing path or an unreadable file gives an empty page with status 200.
    std::string body = file.empty() ? std::string() : ReadFileBytes(file).value_or(std::string());
    // The sandbox directive keeps the report from running scripts or forms, and only inline styles
    // and data: images load.
    res.SetHeader("Content-Security-Policy", "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data:");
    res.SetHeader("Cache-Control", "no-store");
    res.SetHeader("X-Content-Type-Options", "nosniff");
    // The converter writes its page in the depot's code page and names none.
    res.SetContent(std::move(body), "text/html; charset=windows-1250");
  }, waits);

  svr.Post("/api/import", [this](const HttpRequest& req, HttpResponse& res) { Import(req, res); },
           {.maxBody = kMaxUpload, .waits = true, .bodyTime = kUploadTime, .maxFiles = kMaxUploadFiles});
  LoginRoutes(svr);
}

void ConsoleServer::LoginRoutes(HttpServer& svr) {
  svr.Post("/login", [this](const HttpRequest& req, HttpResponse& res) {
    // JSON callers get JSON answers; form posts get redirects.
    const bool json = req.Header("Content-Type").find("json") != std::string::npos;
    const std::string password = LoginPassword(req.Header("Content-Type"), req.body);
    const PasswordHashes hashes = handlers_.passwordHashes ? handlers_.passwordHashes() : PasswordHashes{};
    // The built-in master password is known to anybody, so it opens no session. The worker has
    // run the start-up check of the master password before this one.
    const PasswordGate::Result r = gate_.Check(req.remoteAddress, [&] {
      // masterDefault_ starts true, so the master password opens nothing until the gate's start-up
      // check has found it changed.
      return VerifyPassword(hashes.service, password) || (!masterDefault_ && MasterPasswordMatches(hashes.master, password));
    });
    if (r.verdict == PasswordGate::Verdict::kMatch) {
      const ConsoleAccess::Session session = access_.Open();
      // Max-Age matches the session length on the server side; Secure is added only when TLS is
      // used.
      std::string cookie = std::string(kSessionCookie) + "=" + session.id + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                           std::to_string(std::chrono::seconds(access_.SessionLength()).count());
      if (tls_) cookie += "; Secure";
      res.SetHeader("Set-Cookie", cookie);
      if (json) return Json(res, 200, "{\"ok\":true}");
      // 303 makes the browser follow with a GET to "/".
      return res.Redirect("/", 303);
    }
    // Every verdict except kNoMatch means the gate is throttling this address.
    const bool wait = r.verdict != PasswordGate::Verdict::kNoMatch;
    if (wait) res.SetHeader("Retry-After", std::to_string(std::max(1, r.retryAfterSeconds)));
    if (json) return Json(res, wait ? 429 : 401, wait ? "{\"ok\":false,\"error\":\"wait\"}" : "{\"ok\":false}");
    res.Redirect(wait ? "/login?wait=" + std::to_string(std::max(1, r.retryAfterSeconds)) : "/login?failed=1", 303);
  }, {.maxBody = kMaxLogin, .waits = true});
  svr.Post("/logout", [this](const HttpRequest& req, HttpResponse& res) {
    access_.Close(CookieValue(req.Header("Cookie"), kSessionCookie));
    // An empty value with Max-Age=0 makes the browser drop the cookie. As a POST, logout is
    // guarded and needs the page token.
    res.SetHeader("Set-Cookie", std::string(kSessionCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    Json(res, 200, "{\"ok\":true}");
  }, {.maxBody = kMaxLogin});
}

// Nothing is kept unless the import takes files now; each upload gets a folder of its own and
// each spooled file (already flushed) is renamed into place, so equal names never meet.
void ConsoleServer::Import(const HttpRequest& req, HttpResponse& res) {
  // 400 when the request is not multipart or carries no files.
  if (!req.IsMultipart() || req.files.empty()) return Json(res, 400, "{\"ok\":false}");
  // 409 when the import does not take files now, and nothing is stored.
  if (!handlers_.importAllowed || !handlers_.importAllowed()) return Json(res, 409, "{\"ok\":false}");
  std::error_code ec;
  // Eight random hex characters give each upload its own folder. A failed create_directories shows
  // up as failed renames.
  const std::filesystem::path folder = handlers_.uploadFolder / RandomHex(8);
  std::filesystem::create_directories(folder, ec);
  std::vector<std::filesystem::path> stored;
  nlohmann::json refused = nlohmann::json::array();
  for (const UploadedFile& file : req.files) {
    const std::string name = SanitizedUploadName(file.filename);
    const std::filesystem::path target = folder / name;
    // A name met twice is refused rather than overwritten.
    if (name.empty() || std::filesystem::exists(target)) {
      refused.push_back(name.empty() ? file.filename : name);
      continue;
    }
    // Moves the spooled file out of the spool; a failed rename refuses only this file.
    std::filesystem::rename(file.stored, target, ec);
    if (ec) {
      refused.push_back(name);
      continue;
    }
    stored.push_back(target);
  }
  // The folder is flushed so the renamed entries are on disk before the import reads them.
  FlushFolder(folder);
  std::vector<std::string> problems;
  const bool ok = handlers_.import && handlers_.import(stored, problems);
  // A refused import leaves nothing behind.
  if (!ok) std::filesystem::remove_all(folder, ec);
  nlohmann::json answer = {{"ok", ok}, {"stored", stored.size()}, {"refused", refused}, {"problems", problems}};
  // refused can hold raw client names, so invalid UTF-8 is replaced rather than making dump throw.
  Json(res, ok ? 200 : 409, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

namespace {

// Uploads arrive beside the upload folder, which holds only what the import took.
std::filesystem::path SpoolOf(const std::filesystem::path& uploads) {
  // Example: "/var/vkt/uploads" gives "/var/vkt/uploads.spool", in the same parent as the upload
  // folder.
  return uploads.parent_path() / (uploads.filename().string() + ".spool");
}

}  // namespace

bool ConsoleServer::Start(const std::string& bind, int port) {
  // A second Start stops the earlier server before building a new one.
  if (http_) http_->Stop();
  tls_ = !security_.certificate.empty() && !security_.key.empty();
  http_ = std::make_unique<HttpServer>(security_.connections);
  if (tls_) {
    const auto certificate = ReadFileBytes(security_.certificate);
    const auto key = ReadFileBytes(security_.key);
    if (!certificate || !key) return false;
    http_->SetTls(*certificate, *key);
  }
  if (!handlers_.uploadFolder.empty()) {
    // What a stop or a crash left in the spool goes; each upload makes the folder anew.
    std::error_code ec;
    std::filesystem::remove_all(SpoolOf(handlers_.uploadFolder), ec);
    http_->SetSpoolFolder(SpoolOf(handlers_.uploadFolder));
  }
  if (refusalLog_) http_->SetRefusalLog(refusalLog_);
  Routes(*http_);
  // The gate's worker checks the master password before any login can reach it.
  gate_.Run([this, hashes = handlers_.passwordHashes ? handlers_.passwordHashes() : PasswordHashes{}] {
    masterDefault_ = MasterPasswordIsDefault(hashes.master);
    if (handlers_.masterPasswordChecked) handlers_.masterPasswordChecked(masterDefault_);
  });
  // An empty bind address means loopback only.
  if (!http_->Start(bind.empty() ? "127.0.0.1" : bind, port)) {
    http_.reset();
    return false;
  }
  return true;
}

void ConsoleServer::Stop() {
  // The feed is closed first so that waiting long polls return before the server's threads are
  // stopped.
  feed_.Close();
  gate_.Stop();
  if (http_) http_->Stop();
}

}  // namespace vkt
