// Runs a web server of the programs on a thread of its own: binds it to its address, listens,
// and on Stop ends the listening and joins the thread. The routes are set by the owner before
// Start; the server's pool of threads serves the requests.
// Header only, so that vkt_common stays free of the HTTP library; include it only where
// cpp-httplib is linked.
// Start, Stop and the destructor: the owner's thread; Port: any thread once Start returned.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vkt {

// Binds address:port (port 0: any free port); the bound port, or 0 when it cannot be bound.
inline int BindServer(httplib::Server& server, const std::string& address, int port) {
  if (port == 0) {
    const int bound = server.bind_to_any_port(address);
    return bound > 0 ? bound : 0;
  }
  return server.bind_to_port(address, port) ? port : 0;
}

class WebServer {
 public:
  WebServer() = default;
  ~WebServer() { Stop(); }
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds address:port (port 0: any free port), runs bound (before any request can come) and
  // listens on a thread of its own; false (and the server dropped) when the address cannot be
  // bound.
  bool Start(std::unique_ptr<httplib::Server> server, const std::string& address, int port,
             const std::function<void()>& bound = {}) {
    Stop();
    server_ = std::move(server);
    port_ = BindServer(*server_, address, port);
    if (port_ == 0) {
      server_.reset();
      return false;
    }
    if (bound) bound();
    listenEnded_.store(false);
    thread_ = std::thread([this] {
      server_->listen_after_bind();
      listenEnded_.store(true);
    });
    return true;
  }

  // Ends the listening, lets the running requests finish and joins the thread.
  void Stop() {
    if (server_ && thread_.joinable()) {
      // The library ignores a stop that comes before the listening began; the join would hang.
      while (!server_->is_running() && !listenEnded_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      server_->stop();
    }
    if (thread_.joinable()) thread_.join();
    server_.reset();
  }

  // The bound port; 0 before Start or when it failed.
  int Port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> listenEnded_{false};
  int port_ = 0;
};

}  // namespace vkt
