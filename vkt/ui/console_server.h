// The operator console's HTTP side: the page and its pictures, the long poll of the event feed,
// the commands as POST requests, the configuration report of the details vehicle and the upload
// of report files for the manual import.
// The data API /api/v1 and the monitoring figures /metrics are read-only and answer loopback
// callers only, behind the same request guard as the page.
// Every request must name this server by an IP address, "localhost" or the machine's own name
// (a page that reached us through a rebound host name gets nothing). One guard in front of every
// route, those added later included, asks clients that must sign in (all but loopback ones, unless
// the settings say otherwise) for a session cookie from the login page or the programs' API key as
// a bearer token. Every request that changes something must carry the token of the served page
// (the session's own, or the per-start one on loopback without a login) and no cross-site marks,
// so a page of another origin can neither press a button nor read the token. Password and key
// checks go through the password gate, never the main loop.
// Start and Stop: the owner's thread; requests are served on the server's own threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/http_server.h"
#include "vkt/ui/console_access.h"
#include "vkt/ui/console_feed.h"
#include "vkt/ui/password_gate.h"

namespace vkt {

// An answer of the data API: HTTP status and a JSON body.
struct ApiAnswer {
  int status = 200;
  std::string body;
};
using ApiQuery = std::map<std::string, std::string>;

// Copies of the password hashes, taken where they may change (the main loop).
struct PasswordHashes {
  std::string service;
  std::string master;
};

struct ConsoleHandlers {
  // Runs one command (a JSON object text) from a client address and viewer on the window; answers
  // {"ok":bool,...} as JSON, or an empty text when the window is gone.
  std::function<std::string(const std::string& command, const std::string& address, const std::string& viewer)>
      command;
  // A poll of a viewer arrived (before it is answered).
  std::function<void(const std::string& viewer)> viewerSeen;
  std::function<PasswordHashes()> passwordHashes;
  // Whether an upload may be stored now (the import is enabled).
  std::function<bool()> importAllowed;
  // Once at start, from the gate's worker: whether the master password is the built-in default.
  std::function<void(bool isDefault)> masterPasswordChecked;
  // The page of a viewer's details vehicle's configuration report; empty for an empty page.
  std::function<std::filesystem::path(const std::string& viewer)> reportFile;
  // Stored uploads (their paths in the upload folder) go to the manual import; false when the
  // import is not enabled. problems gets what the import refused or could not store.
  std::function<bool(const std::vector<std::filesystem::path>& files, std::vector<std::string>& problems)> import;
  std::filesystem::path uploadFolder;
  // The page's language: "pol" or another code.
  std::function<std::string()> language;
  // GET /api/v1/<path>: the data API; an empty body when the window is gone.
  std::function<ApiAnswer(const std::string& path, const ApiQuery& query)> api;
  // GET /api/view/<name>: the data of the console's fleet table and link pages; an empty body
  // when the window is gone.
  std::function<ApiAnswer(const std::string& name, const ApiQuery& query)> views;
  // GET /metrics: the monitoring figures in the text exposition format; empty when gone.
  std::function<std::string()> metrics;
};

// How the server meets clients: login rules, API key and TLS files.
struct ConsoleSecurity {
  ConsoleAccess::Settings access;
  std::string certificate;  // PEM files; both set: HTTPS
  std::string key;
  HttpLimits connections;
  PasswordLimits passwords;
};

class ConsoleServer {
 public:
  static constexpr int kMaxPollSeconds = 4;  // below the keep-alive time-out
  static constexpr const char* kSessionCookie = "vkt_session";
  static constexpr size_t kMaxUpload = 8 * 1024 * 1024;
  static constexpr size_t kMaxUploadFiles = 64;
  static constexpr size_t kMaxCommand = 4096;
  static constexpr size_t kMaxLogin = 1024;
  static constexpr std::chrono::seconds kUploadTime{300};
  static constexpr const char* kViewerHeader = "X-VKT-Viewer";

  ConsoleServer(ConsoleFeed& feed, ConsoleHandlers handlers, ConsoleSecurity security = {},
                const Clock& clock = SystemClock::Instance());
  ~ConsoleServer();
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  // Binds bind:port (port 0: any free port) and serves on threads of its own; false when the
  // address cannot be bound or the TLS files cannot be used.
  bool Start(const std::string& bind, int port);
  bool Tls() const { return tls_; }
  PasswordGate& Gate() { return gate_; }
  // Failed checks are logged through this (set before Start).
  void SetFailureLog(std::function<void(const std::string& address)> log) { failureLog_ = std::move(log); }
  // Connections refused at the caps, at most once a minute (set before Start).
  void SetRefusalLog(std::function<void(uint64_t refused)> log) { refusalLog_ = std::move(log); }
  void Stop();
  int Port() const { return http_ ? http_->Port() : 0; }
  size_t OpenConnections() const { return http_ ? http_->OpenConnections() : 0; }
  const std::string& Token() const { return token_; }
  // Bytes of long-poll answers sent so far.
  uint64_t EventBytes() const { return eventBytes_.load(); }

  // Whether a Host header names this server in a way no rebound name can.
  bool HostAllowed(const std::string& host) const;

 private:
  // Who sent a request: the token its changes must carry, or none for the API key.
  struct Caller {
    bool apiKey = false;
    std::optional<ConsoleAccess::Session> session;
    std::string token;
  };
  enum class Admission { kAdmit, kLogin, kRefuse, kBusy };
  Admission Admit(const HttpRequest& req, Caller& caller, int& retryAfter);
  bool SameOrigin(const HttpRequest& req) const;
  bool ChangeAllowed(const HttpRequest& req, const Caller& caller) const;
  HttpServer::Verdict Guard(const HttpRequest& req, HttpResponse& res, bool mayWait);
  void Routes(HttpServer& svr);
  void LoginRoutes(HttpServer& svr);
  void Import(const HttpRequest& req, HttpResponse& res);

  ConsoleFeed& feed_;
  ConsoleHandlers handlers_;
  ConsoleSecurity security_;
  PasswordGate gate_;
  ConsoleAccess access_;
  std::function<void(const std::string&)> failureLog_;
  std::function<void(uint64_t)> refusalLog_;
  std::atomic<bool> masterDefault_{true};
  bool tls_ = false;
  std::unique_ptr<HttpServer> http_;
  std::string token_;
  std::string hostName_;
  std::atomic<uint64_t> eventBytes_{0};
};

// A name an upload may be stored under: the last path part, only letters, digits, ".", "_" and
// "-", at most 64 characters, not starting with "."; empty when nothing usable is left.
std::string SanitizedUploadName(const std::string& name);

}  // namespace vkt
