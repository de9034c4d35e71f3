#include "vkt/ui/console_server.h"

#include <unistd.h>

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common/http_guard.h"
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
  // Host names match without regard to case.
  std::transform(hostName_.begin(), hostName_.end(), hostName_.begin(), [](unsigned char c) { return std::tolower(c); });
}

ConsoleServer::~ConsoleServer() { Stop(); }

bool ConsoleServer::HostAllowed(const std::string& header) const {
  HostRule rule{.port = port_, .anyIpLiteral = true, .names = {"localhost"}};
  if (!hostName_.empty()) rule.names.push_back(hostName_);
  return vkt::HostAllowed(header, rule);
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
  RefuseForeignHosts(svr, [this](const std::string& host) { return HostAllowed(host); });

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
    const PollRequest poll = ReadPollRequest(req, kMaxPollSeconds);
    std::string body = feed_.Events(poll.since, poll.timeout);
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
    // The converter writes its page in the depot's code page and names none.
    res.set_content(body, "text/html; charset=windows-1250");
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
  port_ = BindServer(*server_, bind.empty() ? "127.0.0.1" : bind, port);
  if (port_ == 0) return false;
  listenEnded_.store(false);
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listenEnded_.store(true);
  });
  return true;
}

void ConsoleServer::Stop() {
  feed_.Close();
  if (server_ && thread_.joinable()) {
    // A stop that comes before the listening began would be lost and the join below never end.
    while (!server_->is_running() && !listenEnded_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
  }
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

}  // namespace vkt
