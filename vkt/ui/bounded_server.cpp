#include "vkt/ui/bounded_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

// The library's connection handlers are private virtual members, but the shared library exports
// them; a subclass that screens a connection first calls the base handler through its symbol.
// Member functions take the object as their first argument on the platforms we build for.
extern "C++" {
bool vkt_ServerProcessAndClose(httplib::Server* self, int sock) __asm__("_ZN7httplib6Server24process_and_close_socketEi");
bool vkt_SslServerProcessAndClose(httplib::SSLServer* self, int sock) __asm__(
    "_ZN7httplib9SSLServer24process_and_close_socketEi");
}

namespace vkt {

bool ServeConnection(httplib::Server& server, int sock) { return vkt_ServerProcessAndClose(&server, sock); }
bool ServeConnection(httplib::SSLServer& server, int sock) { return vkt_SslServerProcessAndClose(&server, sock); }

bool ConnectionCount::Enter(const std::string& address) {
  std::lock_guard lock(lock_);
  size_t& mine = byAddress_[address];
  if (total_ >= limits_.total || mine >= limits_.perAddress) {
    if (mine == 0) byAddress_.erase(address);
    return false;
  }
  ++mine;
  ++total_;
  return true;
}

void ConnectionCount::Leave(const std::string& address) {
  std::lock_guard lock(lock_);
  auto it = byAddress_.find(address);
  if (it == byAddress_.end()) return;
  if (--it->second == 0) byAddress_.erase(it);
  --total_;
}

size_t ConnectionCount::Open() const {
  std::lock_guard lock(lock_);
  return total_;
}

void GrowingThreadPool::enqueue(std::function<void()> fn) {
  std::lock_guard lock(lock_);
  if (stopping_) return;
  tasks_.push_back(std::move(fn));
  if (idle_ < tasks_.size() && threads_.size() < max_) threads_.emplace_back([this] { Work(); });
  else wake_.notify_one();
}

void GrowingThreadPool::shutdown() {
  {
    std::lock_guard lock(lock_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void GrowingThreadPool::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(lock_);
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      --idle_;
      // Queued connections are still served at shutdown; the library closes each one.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

std::string PeerAddress(int sock) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
  else if (addr.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
  return text;
}

bool RequestHeadArrives(int sock, bool tls, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  char buffer[16384];
  bool arrived = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{sock, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(sock, buffer, sizeof buffer, MSG_PEEK);
    if (n <= 0) break;
    // A head too long for the buffer goes on to the library, which refuses it.
    if (tls || static_cast<size_t>(n) == sizeof buffer ||
        std::string_view(buffer, static_cast<size_t>(n)).find("\r\n\r\n") != std::string_view::npos) {
      arrived = true;
      break;
    }
    // Sleep in poll until more than the bytes already seen have come.
    const int more = static_cast<int>(n) + 1;
    ::setsockopt(sock, SOL_SOCKET, SO_RCVLOWAT, &more, sizeof more);
  }
  const int one = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
  return arrived;
}

}  // namespace vkt
