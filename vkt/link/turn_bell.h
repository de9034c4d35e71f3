// Rung by a transmission thread whenever the master transmission may find work: a turn or a
// pause ended, a transfer began or asks for permission. The master sleeps on it while no port
// wants anything, instead of looking every 10 ms.
// Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "common/stoppable_condition.h"

namespace vkt {

class TurnBell {
 public:
  void Ring() {
    {
      std::lock_guard lock(mutex_);
      ++rings_;
    }
    rung_.NotifyAll();
  }
  uint64_t Rings() const {
    std::lock_guard lock(mutex_);
    return rings_;
  }
  // Waits until rung after `seen`, stop is asked or the limit passed; true when rung.
  bool WaitAfter(uint64_t seen, std::stop_token stop, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return rung_.WaitFor(lock, stop, limit, [&] { return rings_ != seen; });
  }

 private:
  mutable std::mutex mutex_;
  StoppableCondition rung_;
  uint64_t rings_ = 0;
};

}  // namespace vkt
