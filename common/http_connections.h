// The open connections of a web server, with the caps and deadlines that keep a hostile client
// from holding them. Caps are checked at accept: beyond the cap of an address a connection is
// marked to be answered 503; a few more are refused outright. At the cap of the whole, a new
// connection pushes out the one that has waited longest
// still waiting for its client (a request head or body), so that slow clients from many addresses
// cannot lock a real page out; with none to push out it is marked too.
// Every phase of a connection has a deadline: the request head (and a TLS handshake before it)
// from its accept or the previous answer, the body from the head, the answer from the body. A
// connection past its deadline is shut down; its server then closes it as if the peer had.
// Any thread. Enter and Leave come from the server's threads; the reaper runs on its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace vkt {

struct HttpLimits {
  size_t connections = 256;                  // served at once in all
  size_t perAddress = 16;                    // served at once from one address
  size_t refusedBeyond = 4;                  // marked connections an address may hold on top
  std::chrono::milliseconds head{5000};      // request head, from the accept or the last answer
  std::chrono::milliseconds body{10000};     // a body from its head (routes may allow longer)
  std::chrono::milliseconds answer{60000};   // the answer, from the end of the body
  size_t headBytes = 16 * 1024;              // a connection's buffer: request head, answer headers
  // One loop takes connections in the order they came, so a cap marks the newest; the answers
  // that take time run on the workers.
  size_t pollThreads = 1;                    // event loops
  size_t workers = 16;                       // threads for answers that wait
  size_t queued = 64;                        // answers waiting for a worker

  // Connections the library may hold beyond the cap: the ones being pushed out or answered 503.
  static constexpr size_t kTransit = 16;
  // What the library itself admits at once.
  size_t Ceiling() const { return connections + perAddress + kTransit; }
};

class HttpConnections {
 public:
  using Clock = std::chrono::steady_clock;

  struct Connection {
    int fd = -1;
    std::string address;
    Clock::time_point waitingSince;  // under the table's lock
    bool marked = false;  // beyond a cap: its first request is answered 503
    // Clock ticks of the current deadline.
    std::atomic<int64_t> deadline{0};
    bool waitingForClient = true;    // for a request head or body; under the table's lock
    bool cut = false;            // shut down already
  };

  explicit HttpConnections(HttpLimits limits);
  ~HttpConnections();
  HttpConnections(const HttpConnections&) = delete;
  HttpConnections& operator=(const HttpConnections&) = delete;

  // Whether an address may connect at all (the accept policy).
  bool MayConnect(const std::string& address) const;
  // A new connection; never null.
  Connection* Enter(int fd, const std::string& address);
  // Before the connection's socket is closed.
  void Leave(Connection* c);

  // The request head is in: the body is due within allowed (zero: no body is awaited).
  void HeadArrived(Connection* c, std::chrono::milliseconds bodyAllowed);
  // The body is in: the answer is due.
  void BodyArrived(Connection* c);
  // The answer is sent: the next request head is due.
  void Answered(Connection* c);

  size_t Open() const;
  // Connections refused, marked or pushed out since the last call (for the log).
  uint64_t TakeRefusals();
  const HttpLimits& Limits() const { return limits_; }

 private:
  static int64_t Ticks(Clock::time_point t) { return t.time_since_epoch().count(); }
  void Due(Connection* c, Clock::time_point when);
  void Reap();

  const HttpLimits limits_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::unordered_map<Connection*, std::unique_ptr<Connection>> open_;
  std::map<std::string, size_t> byAddress_;
  mutable std::atomic<uint64_t> refusals_{0};
  bool stopping_ = false;
  std::thread reaper_;
};

}  // namespace vkt
