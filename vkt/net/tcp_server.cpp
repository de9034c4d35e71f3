/*
 * Implements the thread-per-connection server. Start binds and listens, then AcceptLoop runs in a
 * thread of its own, admitting clients through MakeRoom and starting one worker per connection to
 * run the handler. Each worker shares a TcpConnectionState with the accepting thread, and
 * workersMutex_ guards the worker list and the setting of done. A pipe carries the stop: Stop
 * writes one byte, which wakes every poll that watches its read end, in the acceptor and in each
 * Receive. ReapFinished joins finished workers while the server accepts, and Join joins the rest.
 */
#include "vkt/net/tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vkt {
namespace {

constexpr size_t kChunk = 4096;

// Splits milliseconds for SO_SNDTIMEO: 1500 ms gives 1 s and 500000 µs.
timeval ToTimeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

}  // namespace

TcpConnection::TcpConnection(SocketFd socket, int wakeFd, const TcpServerSettings& settings,
                             TcpConnectionState& state)
    : socket_(std::move(socket)), wakeFd_(wakeFd), state_(state), idleTimeout_(settings.idleTimeout) {
  // With a send timeout, a blocking send that finds no room for that long fails with EAGAIN, which
  // Send reports as false.
  const timeval tv = ToTimeval(settings.sendTimeout);
  ::setsockopt(socket_.Get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const int one = 1;
  ::setsockopt(socket_.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool TcpConnection::Receive(std::string& into) {
  // Every connection watches the same wake pipe read end; because it is never drained, once Stop
  // writes, each Receive returns false at once.
  pollfd fds[2] = {{socket_.Get(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  for (;;) {
    // After EINTR the wait restarts with the full idle time.
    const int ready = ::poll(fds, 2, static_cast<int>(idleTimeout_.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;  // idle too long, or poll failed
    if (fds[1].revents != 0) return false;
    break;
  }
  char buffer[kChunk];
  for (;;) {
    const ssize_t n = ::recv(socket_.Get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed; both that and an error give false.
    if (n <= 0) return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
  }
}

bool TcpConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

TcpServer::TcpServer(std::string name, TcpServerSettings settings, Handler handler)
    : name_(std::move(name)), settings_(std::move(settings)), handler_(std::move(handler)) {}

TcpServer::~TcpServer() {
  Stop();
  Join();
}

bool TcpServer::Start(std::string* error) {
  if (active_) return true;
  // Builds the message from errno, so it must be called straight after the failing call; it also
  // drops a half-made listener.
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    listener_.Reset();
    return false;
  };
  // Joins the threads of an earlier run and resets its descriptors before new ones are made.
  Join();  // a server started again after a stop
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(settings_.port);
  if (settings_.bind.empty()) {
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, settings_.bind.c_str(), &addr.sin_addr) != 1) {
    errno = EINVAL;
    return fail("bind address " + settings_.bind);
  }
  listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_.Valid()) return fail("socket");
  const int one = 1;
  ::setsockopt(listener_.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listener_.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return fail(settings_.bind + ":" + std::to_string(settings_.port));
  if (::listen(listener_.Get(), 64) != 0) return fail("listen");
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&bound), &len);
  // With port 0 in the settings the kernel picks a port, and getsockname reads it back for Port().
  port_ = ntohs(bound.sin_port);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return fail("pipe");
  wakeRead_.Reset(pipeFds[0]);
  wakeWrite_.Reset(pipeFds[1]);
  stopping_ = false;
  active_ = true;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void TcpServer::Stop() {
  // The exchange turns a second Stop, or a Stop on a server that never started, into nothing.
  if (!active_.exchange(false)) return;
  stopping_ = true;
  const char byte = 0;
  // The pipe is never drained, so every poll on it sees the stop.
  [[maybe_unused]] ssize_t n = ::write(wakeWrite_.Get(), &byte, 1);
  std::lock_guard lock(workersMutex_);
  for (auto& w : workers_)
    if (!w.state->done.load()) ::shutdown(w.fd, SHUT_RDWR);  // wakes a send that waits for room
}

void TcpServer::Join() {
  // The acceptor is joined first, so no worker can be added after the list is taken.
  if (acceptor_.joinable()) acceptor_.join();
  std::list<Worker> workers;
  {
    std::lock_guard lock(workersMutex_);
    // Workers are joined outside the lock because each one takes workersMutex_ as it finishes;
    // joining under the lock would deadlock.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.thread.join();
  listener_.Reset();
  wakeRead_.Reset();
  wakeWrite_.Reset();
}

void TcpServer::ReapFinished() {
  std::list<Worker> finished;
  {
    std::lock_guard lock(workersMutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      // Only workers whose handler has returned are spliced out, so joining them does not wait on
      // a live client.
      if (it->state->done.load()) {
        auto next = std::next(it);
        finished.splice(finished.end(), workers_, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  for (auto& w : finished) w.thread.join();
}

// Each pass counts the live connections and finds the oldest stale ones; an eviction marks its
// victim, so the next pass leaves it out. Example: with maxPerAddress 8 and eight connections from
// the address, one past its grace without a request is shut down, and the recount of seven admits
// the newcomer. When the address is full, only a connection from that same address is taken;
// otherwise the oldest stale one from any address is.
bool TcpServer::MakeRoom(uint32_t address) {
  const auto now = std::chrono::steady_clock::now();
  for (;;) {
    int total = 0, fromAddress = 0;
    Worker* staleAny = nullptr;   // the list is in accept order: the first found is the oldest
    Worker* staleSame = nullptr;
    for (auto& w : workers_) {
      const TcpConnectionState& s = *w.state;
      // An evicted worker runs until it sees the shutdown, so it is skipped rather than counted.
      if (s.done.load() || s.evicted) continue;
      const bool same = s.address == address;
      ++total;
      fromAddress += same;
      if (s.requested.load() || now - s.accepted < settings_.requestGrace) continue;
      if (!staleAny) staleAny = &w;
      if (same && !staleSame) staleSame = &w;
    }
    const bool addressFull = fromAddress >= settings_.maxPerAddress;
    if (!addressFull && total < settings_.maxConnections) return true;
    Worker* victim = addressFull ? staleSame : staleAny;
    if (!victim) return false;
    victim->state->evicted = true;
    ::shutdown(victim->fd, SHUT_RDWR);  // its thread sees the end and leaves
  }
}

void TcpServer::AcceptLoop() {
  pollfd fds[2] = {{listener_.Get(), POLLIN, 0}, {wakeRead_.Get(), POLLIN, 0}};
  while (!stopping_) {
    // The one-second timeout lets finished workers be reaped even when no client connects.
    const int ready = ::poll(fds, 2, 1000);
    ReapFinished();
    if (ready < 0 && errno != EINTR) break;
    // A wake from the pipe goes back to the loop condition, which stopping_ now ends.
    if (ready <= 0 || fds[1].revents != 0) continue;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    SocketFd client(::accept4(listener_.Get(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC));
    if (!client.Valid()) continue;
    auto state = std::make_shared<TcpConnectionState>();
    state->address = peer.sin_addr.s_addr;
    state->accepted = std::chrono::steady_clock::now();
    // The lock covers MakeRoom and the push below, and a worker that finishes at once waits on it
    // before setting done. When MakeRoom refuses, client goes out of scope and the socket closes.
    std::lock_guard lock(workersMutex_);
    if (!MakeRoom(state->address)) continue;  // closed at once, without taking a slot
    // The descriptor is kept in Worker so that Stop and MakeRoom can shut it down from other
    // threads; it stays open until done is set.
    const int fd = client.Get();
    ++connections_;
    // The socket reaches the worker thread through a shared pointer and is moved into the
    // TcpConnection there.
    auto socket = std::make_shared<SocketFd>(std::move(client));
    workers_.push_back(Worker{std::thread([this, socket, state] {
                                TcpConnection connection(std::move(*socket), wakeRead_.Get(), settings_, *state);
                                try {
                                  handler_(connection);
                                } catch (...) {
                                  // one client's failure ends only its own connection
                                }
                                // Marked done under the lock before the socket closes, so neither a
                                // stop nor an eviction shuts down a descriptor that was reused.
                                std::lock_guard lock(workersMutex_);
                                state->done.store(true);
                                --connections_;
                              }),
                              state, fd});
  }
}

}  // namespace vkt
