// Connection bounds for the console's HTTP (or HTTPS) server. Every connection gets a thread of
// a pool that grows up to the connection limit, so clients that hold connections cannot take the
// threads the page needs; beyond the limit in all or from one address a connection is closed at
// once; and the request line and headers of a plain connection (the first bytes of a TLS one)
// must arrive within a short time, so a client that trickles them is dropped.
// Construction and Start/stop: the owner's thread; the rest runs on the server's threads.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vkt {

struct ConnectionLimits {
  size_t total = 128;                    // open connections in all
  size_t perAddress = 16;                // open connections from one address
  std::chrono::milliseconds header{5000};  // request line and headers (TLS: the first bytes)
};

// Counts open connections per address. Any thread.
class ConnectionCount {
 public:
  explicit ConnectionCount(ConnectionLimits limits) : limits_(limits) {}
  // False (and nothing counted) when the address or the whole is at its limit.
  bool Enter(const std::string& address);
  void Leave(const std::string& address);
  size_t Open() const;

 private:
  const ConnectionLimits limits_;
  mutable std::mutex lock_;
  std::map<std::string, size_t> byAddress_;
  size_t total_ = 0;
};

// A pool that starts a thread whenever every thread is busy, up to a limit; beyond it tasks wait.
// enqueue: the server's accepting thread; shutdown: the owner.
class GrowingThreadPool final : public httplib::TaskQueue {
 public:
  explicit GrowingThreadPool(size_t maxThreads) : max_(maxThreads) {}
  ~GrowingThreadPool() override { shutdown(); }
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

 private:
  void Work();
  const size_t max_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// The peer's address as text ("" when unknown).
std::string PeerAddress(int sock);
// Waits until the socket holds a whole request head (tls: any byte) or the time is up.
bool RequestHeadArrives(int sock, bool tls, std::chrono::milliseconds limit);

// The library's per-connection entry points (exported, but private in its classes).
bool ServeConnection(httplib::Server& server, int sock);
bool ServeConnection(httplib::SSLServer& server, int sock);

// Base: httplib::Server or httplib::SSLServer.
template <class Base>
class BoundedServer final : public Base {
 public:
  template <class... Args>
  explicit BoundedServer(ConnectionLimits limits, Args&&... args)
      : Base(std::forward<Args>(args)...), limits_(limits), count_(limits) {
    Base::new_task_queue = [total = limits.total] { return new GrowingThreadPool(total); };
  }
  size_t OpenConnections() const { return count_.Open(); }

 private:
  bool process_and_close_socket(int sock) override {
    const std::string address = PeerAddress(sock);
    constexpr bool kTls = std::is_same_v<Base, httplib::SSLServer>;
    if (!count_.Enter(address)) return Refuse(sock);
    bool served = false;
    if (RequestHeadArrives(sock, kTls, limits_.header)) served = ServeConnection(*this, sock);
    else Refuse(sock);
    count_.Leave(address);
    return served;
  }
  static bool Refuse(int sock) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return false;
  }

  const ConnectionLimits limits_;
  ConnectionCount count_;
};

}  // namespace vkt
