// How late the calling thread got a processor after one sleep: the run-queue time the kernel
// counts for it (/proc/thread-self/schedstat) between Sleeping() and Woke(). Lets the simulator
// stamp a byte when it woke the loop rather than when a busy machine let the loop read it.
// The thread that created it only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace vkt::kbxsim {

class WakeDelay {
 public:
  WakeDelay();
  ~WakeDelay();
  WakeDelay(const WakeDelay&) = delete;
  WakeDelay& operator=(const WakeDelay&) = delete;

  // Call right before the thread's wait.
  void Sleeping();
  // Call right after it: how long the thread was ready to run after its wake-up but had no
  // processor. Empty when that is not known for certain: the kernel does not count it, the thread
  // did not sleep, or it was also pushed off the processor, which may have been before the wake.
  std::optional<std::chrono::nanoseconds> Woke();

 private:
  struct Counts {
    int64_t runQueueNs = -1;
    long sleeps = 0;
    long preempted = 0;
  };
  Counts Read() const;

  int fd_ = -1;
  Counts before_;
};

}  // namespace vkt::kbxsim
