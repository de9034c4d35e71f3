// The programs' web server on libmicrohttpd: a few event loops serve every connection, so a
// connection costs a descriptor and a small buffer, never a thread. Caps and deadlines come from
// HttpConnections; request heads and bodies are bounded per route (an upload is streamed to a
// spool folder), and a route whose answer may wait (a long poll, a task of the main loop) runs
// on a bounded set of workers while its connection rests. A guard sees every request once its
// head is in, before any body is read.
// Routes, the guard and the settings: the owner's thread before Start. Start, Stop and the
// destructor: the owner's thread. Handlers run on an event loop or a worker.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/http_connections.h"
#include "common/http_message.h"

struct MHD_Daemon;
struct MHD_Connection;
struct sockaddr;

namespace vkt {

class BoundedWorkers;

// What a route takes of a request.
struct HttpRoute {
  size_t maxBody = 0;                       // bytes of body (multipart: of all files)
  bool waits = false;                       // the handler may block: it runs on a worker
  std::chrono::milliseconds bodyTime{0};    // 0: the server's body deadline
  size_t maxFiles = 0;                      // > 0: a multipart upload into the spool folder
};

class HttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;
  enum class Verdict { kPass, kAnswered, kLater };
  // Runs on an event loop with mayWait false: a check that would wait answers kLater and is asked
  // again on a worker with mayWait true.
  using Guard = std::function<Verdict(const HttpRequest&, HttpResponse&, bool mayWait)>;

  using Route = HttpRoute;

  explicit HttpServer(HttpLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // pattern: an exact path, or a regular expression when it holds a '(' (captures in matches).
  // GET routes answer HEAD too.
  void Get(const std::string& pattern, Handler handler, Route route = {});
  void Post(const std::string& pattern, Handler handler, Route route = {});
  void SetGuard(Guard guard) { guard_ = std::move(guard); }
  // PEM texts of the certificate (chain) and its key; HTTPS from Start on.
  void SetTls(std::string certificate, std::string key);
  void SetSpoolFolder(std::filesystem::path folder) { spool_ = std::move(folder); }
  // Told how many connections were refused or pushed out at the caps, at most once a minute.
  void SetRefusalLog(std::function<void(uint64_t refused)> log) { refusalLog_ = std::move(log); }

  // Binds address:port (port 0: any free port) and serves; false when the address cannot be
  // bound or the TLS files are unusable.
  bool Start(const std::string& address, int port);
  // Stops accepting, lets the running answers end (the owner wakes its long polls first), closes
  // every connection.
  void Stop();
  int Port() const { return port_; }
  bool Tls() const { return !certificate_.empty(); }
  size_t OpenConnections() const;
  const HttpLimits& Limits() const { return limits_; }

  struct Exchange;

 private:
  struct RouteEntry {
    std::string method;
    std::string exact;
    std::regex pattern;
    bool isPattern = false;
    Handler handler;
    Route route;
  };
  void Add(const char* method, const std::string& pattern, Handler handler, Route route);
  const RouteEntry* Find(HttpRequest& request) const;

  int OnRequest(MHD_Connection* connection, const char* url, const char* method, const char* data, size_t* size,
                void** state);
  int Begin(MHD_Connection* connection, Exchange& ex);
  int Dispatch(MHD_Connection* connection, Exchange& ex);
  void OnWorker(MHD_Connection* connection, Exchange& ex, bool guard, std::function<void()> job);
  int Respond(MHD_Connection* connection, Exchange& ex, bool close = false);
  int RespondNow(MHD_Connection* connection, Exchange& ex, int status, const char* retryAfter = nullptr);
  void Completed(void** state);
  void ConnectionEvent(MHD_Connection* connection, void** socket, bool started);
  bool Accept(const struct sockaddr* address);
  void LogRefusals();

  friend struct HttpServerCallbacks;

  const HttpLimits limits_;
  std::vector<RouteEntry> routes_;
  Guard guard_;
  std::string certificate_;
  std::string key_;
  std::filesystem::path spool_;
  std::function<void(uint64_t)> refusalLog_;
  std::unique_ptr<HttpConnections> connections_;
  std::unique_ptr<BoundedWorkers> workers_;
  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;
  std::atomic<int64_t> lastRefusalLog_{0};
};

}  // namespace vkt
