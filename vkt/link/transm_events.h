// The three events of a transmission thread (go, permission, serve-now), manual-reset, on one
// lock, so that a transfer can wait for two of them at once.
// Any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <stop_token>

#include "common/stoppable_condition.h"

namespace vkt {

class TransmEvents {
 public:
  enum Id { kGo, kPermission, kServeNow, kCount };
  void Set(Id id);
  void Reset(Id id);
  bool IsSet(Id id) const;
  // Waits for the event, or for stop; true when it is set.
  bool WaitFor(Id id, std::stop_token stop);
  // Waits for either event up to limit (negative: without limit); the one that came, or kCount.
  Id WaitForEither(Id a, Id b, int limitMs, std::stop_token stop);

 private:
  std::mutex mutex_;
  StoppableCondition changed_;
  // Changed under the lock (the waiters), read without it: a transfer asks before every block.
  std::atomic<bool> set_[kCount] = {false, true, false};
};

}  // namespace vkt
