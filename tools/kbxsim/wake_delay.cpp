#include "tools/kbxsim/wake_delay.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

namespace vkt::kbxsim {

WakeDelay::WakeDelay() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}

WakeDelay::~WakeDelay() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeDelay::Sleeping() { before_ = Read(); }

std::optional<std::chrono::nanoseconds> WakeDelay::Woke() {
  const Counts after = Read();
  // One voluntary switch and no forced one: all of the run-queue time came after the wake-up.
  const bool oneSleep = after.sleeps - before_.sleeps == 1 && after.preempted == before_.preempted;
  const bool known = before_.runQueueNs >= 0 && after.runQueueNs >= before_.runQueueNs;
  if (!oneSleep || !known) return std::nullopt;
  return std::chrono::nanoseconds(after.runQueueNs - before_.runQueueNs);
}

WakeDelay::Counts WakeDelay::Read() const {
  Counts counts;
  rusage usage{};
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) return counts;
  counts.sleeps = usage.ru_nvcsw;
  counts.preempted = usage.ru_nivcsw;
  if (fd_ < 0) return counts;
  // "<ns on the processor> <ns waiting on a run queue> <time slices>"
  char text[96];
  const ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
  if (n <= 0) return counts;
  text[n] = '\0';
  char* end = nullptr;
  std::strtoll(text, &end, 10);
  const char* second = end;
  const long long waited = std::strtoll(second, &end, 10);
  if (end != second) counts.runQueueNs = waited;
  return counts;
}

}  // namespace vkt::kbxsim
