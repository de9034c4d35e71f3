#include "tests/link/line_writes.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>

namespace vkt::test {
namespace {

struct Watched {
  std::atomic<int> fd{-1};
  int line = 0;
};
std::array<Watched, 8> watched;
std::mutex writesLock;
std::vector<LineWrite> writes;

int LineOf(int fd) {
  for (const Watched& w : watched)
    if (w.fd.load(std::memory_order_acquire) == fd) return w.line;
  return 0;
}

}  // namespace

void WatchLineWrites(int fd, int line) {
  for (Watched& w : watched) {
    if (w.fd.load() >= 0) continue;
    w.line = line;
    w.fd.store(fd, std::memory_order_release);
    return;
  }
}

std::vector<LineWrite> TakeLineWrites() {
  for (Watched& w : watched) w.fd.store(-1);
  std::lock_guard lock(writesLock);
  return std::move(writes);
}

}  // namespace vkt::test

// A sanitizer's own write, where one is built in: calls go on through it, so that it still sees them.
extern "C" ssize_t __interceptor_write(int fd, const void* buffer, size_t count) __attribute__((weak));

// The process's write: the serial line's one call per frame passes here.
extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const Write next =
      __interceptor_write ? &__interceptor_write : reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
  if (fd >= 0) {
    if (const int line = vkt::test::LineOf(fd)) {
      const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      std::lock_guard lock(vkt::test::writesLock);
      vkt::test::writes.push_back({line, us, {bytes, bytes + count}});
    }
  }
  return next(fd, buffer, count);
}
