// Loaded into vkt by the soak run (LD_PRELOAD) to make one serial line hang the thread that talks
// to it, the way a serial driver that stops returning does: while the marker file exists, a wait
// for the line's answer (poll on the line's descriptor) does not come back. Removing the marker
// lets the call return as a time-out. A pseudo-terminal alone cannot stall a caller whose every
// read and write has a deadline.
// Called from any thread of the host process.
#include <dlfcn.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

using PollFn = int (*)(struct pollfd*, nfds_t, int);

PollFn RealPoll() {
  static PollFn real = reinterpret_cast<PollFn>(dlsym(RTLD_NEXT, "poll"));
  return real;
}

// The pseudo-terminal the line's path leads to; empty when the line is not set up.
const char* LineDevice() {
  static char device[PATH_MAX] = {};
  static const bool resolved = [] {
    const char* line = getenv("VKT_HANG_LINE");
    return line && realpath(line, device) != nullptr;
  }();
  return resolved ? device : "";
}

bool IsTheLine(int fd) {
  const char* device = LineDevice();
  if (!*device) return false;
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = 0;
  return strcmp(target, device) == 0;
}

bool Hanging() {
  const char* marker = getenv("VKT_HANG_MARKER");
  return marker && access(marker, F_OK) == 0;
}

}  // namespace

extern "C" int poll(struct pollfd* fds, nfds_t n, int timeout) {
  if (n == 1 && Hanging() && IsTheLine(fds[0].fd)) {
    const timespec step{0, 100'000'000};
    while (Hanging()) nanosleep(&step, nullptr);
    fds[0].revents = 0;
    return 0;
  }
  return RealPoll()(fds, n, timeout);
}
