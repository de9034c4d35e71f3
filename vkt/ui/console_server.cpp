#include "vkt/ui/console_server.h"

#include <unistd.h>

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "vkt/ui/console_files.h"

namespace vkt {

namespace {

constexpr const char* kTokenHeader = "X-VKT-Token";
constexpr const char* kTokenMark = "@TOKEN@";

std::string RandomToken() {
  unsigned char bytes[24];
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  randombytes_buf(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool IsIpLiteral(const std::string& host) {
  if (host.empty()) return false;
  if (host.front() == '[') return host.back() == ']';
  return std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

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

ConsoleServer::ConsoleServer(ConsoleFeed& feed, ConsoleHandlers handlers)
    : feed_(feed), handlers_(std::move(handlers)), token_(RandomToken()) {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0) hostName_ = name;
}

ConsoleServer::~ConsoleServer() { Stop(); }

bool ConsoleServer::HostAllowed(const std::string& header) const {
  std::string host = header;
  // Strip the port: after the last ':' unless inside an IPv6 literal.
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    if (host.substr(colon + 1) != std::to_string(port_)) return false;
    host.resize(colon);
  }
  std::string lower = host;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return IsIpLiteral(lower) || lower == "localhost" || (!hostName_.empty() && lower == hostName_);
}

bool ConsoleServer::PostAllowed(const httplib::Request& req) const {
  if (req.get_header_value(kTokenHeader) != token_) return false;
  const std::string site = req.get_header_value("Sec-Fetch-Site");
  if (!site.empty() && site != "same-origin") return false;
  const std::string origin = req.get_header_value("Origin");
  if (!origin.empty()) {
    const std::string host = req.get_header_value("Host");
    if (origin != "http://" + host) return false;
  }
  return true;
}

void ConsoleServer::Routes() {
  auto& svr = *server_;
  svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (HostAllowed(req.get_header_value("Host"))) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    return httplib::Server::HandlerResponse::Handled;
  });

  auto serveFile = [this](const std::string& name, httplib::Response& res) {
    const EmbeddedFile* f = FindConsoleFile(name);
    if (!f) {
      res.status = 404;
      return;
    }
    std::string body(f->content);
    if (name == "index.html") {
      const size_t at = body.find(kTokenMark);
      if (at != std::string::npos) body.replace(at, std::string_view(kTokenMark).size(), token_);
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
  svr.Get("/", [serveFile](const httplib::Request&, httplib::Response& res) { serveFile("index.html", res); });
  svr.Get(R"(/([A-Za-z0-9_]+\.(html|js|css|svg)))", [serveFile](const httplib::Request& req, httplib::Response& res) {
    serveFile(req.matches[1].str(), res);
  });

  svr.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value(kTokenHeader) != token_) return Json(res, 403, "{}");
    auto number = [&](const char* key) -> long long {
      try {
        return req.has_param(key) ? std::stoll(req.get_param_value(key)) : 0;
      } catch (...) {
        return 0;
      }
    };
    const long long since = std::max(0LL, number("since"));
    const long long seconds = std::clamp(number("timeout"), 0LL, static_cast<long long>(kMaxPollSeconds));
    std::string body = feed_.Events(static_cast<uint64_t>(since), std::chrono::seconds(seconds));
    eventBytes_ += body.size();
    Json(res, 200, body);
  });

  svr.Post("/api/command", [this](const httplib::Request& req, httplib::Response& res) {
    if (!PostAllowed(req)) return Json(res, 403, "{\"ok\":false}");
    if (req.body.size() > kMaxCommand) return Json(res, 413, "{\"ok\":false}");
    const std::string answer = handlers_.command ? handlers_.command(req.body) : std::string();
    if (answer.empty()) return Json(res, 503, "{\"ok\":false}");
    Json(res, 200, answer);
  });

  // The report page runs sandboxed: no scripts, no forms, no way back into the console.
  svr.Get("/report", [this](const httplib::Request&, httplib::Response& res) {
    const std::filesystem::path file = handlers_.reportFile ? handlers_.reportFile() : std::filesystem::path();
    std::string body;
    if (!file.empty()) {
      std::ifstream in(file, std::ios::binary);
      body.assign(std::istreambuf_iterator<char>(in), {});
    }
    res.set_header("Content-Security-Policy", "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data:");
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(body, "text/html; charset=utf-8");
  });

  svr.Post("/api/import", [this](const httplib::Request& req, httplib::Response& res) {
    if (!PostAllowed(req)) return Json(res, 403, "{\"ok\":false}");
    if (!req.is_multipart_form_data() || req.files.size() > kMaxUploadFiles) return Json(res, 400, "{\"ok\":false}");
    std::error_code ec;
    std::filesystem::create_directories(handlers_.uploadFolder, ec);
    std::vector<std::filesystem::path> stored;
    nlohmann::json refused = nlohmann::json::array();
    for (const auto& [field, file] : req.files) {
      const std::string name = SanitizedUploadName(file.filename);
      if (name.empty()) {
        refused.push_back(file.filename);
        continue;
      }
      const std::filesystem::path target = handlers_.uploadFolder / name;
      std::ofstream out(target, std::ios::binary | std::ios::trunc);
      out.write(file.content.data(), static_cast<std::streamsize>(file.content.size()));
      out.close();
      if (out) stored.push_back(target);
      else refused.push_back(name);
    }
    const bool ok = handlers_.import && handlers_.import(stored);
    if (!ok)
      for (const auto& f : stored) std::filesystem::remove(f, ec);
    nlohmann::json answer = {{"ok", ok}, {"stored", stored.size()}, {"refused", refused}};
    Json(res, ok ? 200 : 409, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  });
}

bool ConsoleServer::Start(const std::string& bind, int port) {
  server_ = std::make_unique<httplib::Server>();
  server_->new_task_queue = [] { return new httplib::ThreadPool(kPoolThreads); };
  server_->set_keep_alive_timeout(kMaxPollSeconds + 1);
  server_->set_payload_max_length(kMaxUpload);
  server_->set_read_timeout(10, 0);
  Routes();
  const std::string address = bind.empty() ? "127.0.0.1" : bind;
  if (port == 0) {
    port_ = server_->bind_to_any_port(address);
    if (port_ <= 0) return false;
  } else {
    if (!server_->bind_to_port(address, port)) return false;
    port_ = port;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return true;
}

void ConsoleServer::Stop() {
  feed_.Close();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

}  // namespace vkt
