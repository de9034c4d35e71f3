// A pseudo-terminal for link tests: the test holds the master side and plays the vehicles; the
// code under test opens the slave path like any serial device.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vkt::test {

class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      char name[128];
      if (::ptsname_r(master_, name, sizeof name) == 0) path_ = name;
    }
  }
  ~Pty() { CloseMaster(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool Ok() const { return master_ >= 0 && !path_.empty(); }
  const std::string& SlavePath() const { return path_; }
  int Master() const { return master_; }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  void Write(std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t k = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (k <= 0) return;
      done += static_cast<size_t>(k);
    }
  }

  // What the other side wrote, until nothing more arrives for quietMs.
  std::vector<uint8_t> ReadAll(int quietMs = 50) {
    std::vector<uint8_t> out;
    uint8_t buf[512];
    while (true) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, quietMs) <= 0 || !(p.revents & POLLIN)) break;
      const ssize_t k = ::read(master_, buf, sizeof buf);
      if (k <= 0) break;
      out.insert(out.end(), buf, buf + k);
    }
    return out;
  }

 private:
  int master_ = -1;
  std::string path_;
};

// Waits until fd has input (a pty hands bytes over asynchronously); false after limitMs.
inline bool WaitReadable(int fd, int limitMs = 2000) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, limitMs) > 0 && (p.revents & POLLIN);
}

inline int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace vkt::test
