// A stand-in for the MatrixLink gateway on loopback: accepts one client at a time, records every
// line it receives (Windows-1250 turned to UTF-8, CR LF removed; a line not ended by CR LF is kept
// with a "<no CR>" mark), and can drop its client to test reconnection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"

namespace vkt::testing {

class FakeMatrixLink {
 public:
  // Binding to port 0 lets the kernel pick a free loopback port, which getsockname then reads back
  // into port_.
  FakeMatrixLink() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts only after port_ is set, and from then on only Run touches the sockets.
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeMatrixLink() {
    // Run polls with a 10 ms timeout, so it sees stop_ and ends soon after this; join waits for
    // it.
    stop_ = true;
    thread_.join();
    if (client_ >= 0) ::close(client_);
    ::close(listener_);
  }

  uint16_t Port() const { return port_; }
  int Accepted() const { return accepted_.load(); }
  // The close happens on Run's next loop pass. The request is cleared even when no client is
  // connected, so it is not kept for a later one.
  void DropClient() { drop_ = true; }

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }
  // Waits until a line from index `from` on satisfies the test; returns its index or -1.
  int WaitFor(const std::function<bool(const std::string&)>& test, size_t from = 0,
              std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(mutex_);
    int found = -1;
    // Checks the lines under the lock, both at once and on each notify. It gives -1 when the limit
    // passes, or when from is past the end and no line arrives.
    changed_.wait_for(lock, limit, [&] {
      for (size_t i = from; i < lines_.size(); ++i)
        if (test(lines_[i])) {
          found = static_cast<int>(i);
          return true;
        }
      return false;
    });
    return found;
  }
  int WaitForLine(const std::string& line, size_t from = 0,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    return WaitFor([&](const std::string& l) { return l == line; }, from, limit);
  }

 private:
  void Run() {
    std::string pending;
    while (!stop_) {
      if (drop_.exchange(false) && client_ >= 0) {
        ::close(client_);
        client_ = -1;
      }
      // Polls the client while one is connected and the listener otherwise, so a second connection
      // waits in the backlog until the first one is gone.
      pollfd p{client_ >= 0 ? client_ : listener_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      if (client_ < 0) {
        client_ = ::accept(listener_, nullptr, nullptr);
        ++accepted_;
        // Drops any half line left over from the previous client.
        pending.clear();
        continue;
      }
      char buffer[4096];
      const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ::close(client_);
        client_ = -1;
        continue;
      }
      pending.append(buffer, static_cast<size_t>(n));
      std::lock_guard lock(mutex_);
      // Each '\n' ends a line and is erased with it; bytes after the last '\n' stay in pending for
      // the next recv. Example: "AB\r\nC" records "AB" and keeps "C", and "X\n" records "X<no
      // CR>".
      for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
        const bool crlf = eol > 0 && pending[eol - 1] == '\r';
        lines_.push_back(Cp1250ToUtf8(pending.substr(0, crlf ? eol - 1 : eol)) + (crlf ? "" : "<no CR>"));
      }
      // One notify after the whole batch wakes every WaitFor, and each of them checks again.
      changed_.notify_all();
    }
  }

  int listener_ = -1;
  int client_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> drop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace vkt::testing
