// A small TCP server: one listening socket, one thread per connection, a bound on the number of
// connections and a cap per client address (a client beyond them is closed at once), an idle time
// after which a silent client is dropped, and a stop that wakes every thread. A connection that
// has sent no request within its grace time gives way when a newcomer needs its slot, so idle
// clients cannot hold the service. The services put their protocol in the handler.
// Start, Stop and Join: the owner's thread. The handler runs in each connection's own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "vkt/net/socket_fd.h"

namespace vkt {

struct TcpServerSettings {
  std::string bind = "0.0.0.0";  // an IPv4 address; empty means all interfaces
  uint16_t port = 0;              // 0 picks a free port (tests)
  int maxConnections = 64;
  int maxPerAddress = 8;
  std::chrono::milliseconds idleTimeout{std::chrono::minutes(5)};
  std::chrono::milliseconds sendTimeout{std::chrono::seconds(5)};
  // How long a new connection keeps its slot without a request when the slot is wanted.
  std::chrono::milliseconds requestGrace{std::chrono::seconds(5)};
};

// What the accepting thread knows of one connection; shared with the connection's thread.
struct TcpConnectionState {
  std::atomic<bool> done{false};
  std::atomic<bool> requested{false};
  bool evicted = false;  // accepting thread only
  uint32_t address = 0;  // IPv4, network order
  std::chrono::steady_clock::time_point accepted;
};

// One accepted client, used by its connection thread only.
class TcpConnection {
 public:
  TcpConnection(SocketFd socket, int wakeFd, const TcpServerSettings& settings, TcpConnectionState& state);
  // Appends what arrived (at most 4096 bytes); false when the peer closed, the idle time ran
  // out, the socket failed or the server is stopping.
  bool Receive(std::string& into);
  // Sends all bytes; false when the peer is gone or does not take them within the send time.
  bool Send(std::string_view bytes);
  int Fd() const { return socket_.Get(); }
  // The client has made a request the service knows: its slot is no longer up for grabs.
  void MarkRequest() { state_.requested.store(true); }

 private:
  SocketFd socket_;
  int wakeFd_;
  TcpConnectionState& state_;
  std::chrono::milliseconds idleTimeout_;
};

class TcpServer {
 public:
  using Handler = std::function<void(TcpConnection&)>;

  TcpServer(std::string name, TcpServerSettings settings, Handler handler);
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Binds and listens, then accepts in a thread of its own. False (with the reason) when the
  // address cannot be bound; the server then stays off.
  bool Start(std::string* error = nullptr);
  // Closes the listening socket and wakes every connection; returns at once.
  void Stop();
  // Waits for the accepting thread and every connection thread.
  void Join();

  bool Active() const { return active_.load(); }
  uint16_t Port() const { return port_.load(); }
  int Connections() const { return connections_.load(); }
  const std::string& Name() const { return name_; }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<TcpConnectionState> state;
    int fd = -1;
  };
  void AcceptLoop();
  void ReapFinished();
  // Under workersMutex_: true when a client from that address may have a slot, after closing
  // the oldest connections that sent no request within their grace time if that makes room.
  bool MakeRoom(uint32_t address);

  std::string name_;
  TcpServerSettings settings_;
  Handler handler_;
  SocketFd listener_;
  SocketFd wakeRead_, wakeWrite_;
  std::thread acceptor_;
  std::mutex workersMutex_;
  std::list<Worker> workers_;
  std::atomic<bool> active_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<uint16_t> port_{0};
  std::atomic<int> connections_{0};
};

}  // namespace vkt
