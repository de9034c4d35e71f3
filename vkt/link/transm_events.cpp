/*
 * Manual-reset events on one mutex. Set stores the flag under the lock and then wakes every
 * waiter. Each wait rechecks the flags under that lock, so a wakeup from any Set counts only for
 * the events it waits on.
 */
#include "vkt/link/transm_events.h"

#include <chrono>

namespace vkt {

void TransmEvents::Set(Id id) {
  {
    std::lock_guard lock(mutex_);
    set_[id] = true;
  }
  changed_.NotifyAll();
}

void TransmEvents::Reset(Id id) {
  std::lock_guard lock(mutex_);
  set_[id] = false;
}

bool TransmEvents::IsSet(Id id) const { return set_[id].load(); }

bool TransmEvents::WaitFor(Id id, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  changed_.Wait(lock, stop, [&] { return set_[id].load(); });
  return set_[id].load();
}

TransmEvents::Id TransmEvents::WaitForEither(Id a, Id b, int limitMs, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const auto ready = [&] { return set_[a].load() || set_[b].load(); };
  if (limitMs < 0) changed_.Wait(lock, stop, ready);
  else changed_.WaitFor(lock, stop, std::chrono::milliseconds(limitMs), ready);
  // If both are set, a is reported. If neither is set after the limit or a stop, the result is
  // kCount.
  if (set_[a]) return a;
  if (set_[b]) return b;
  return kCount;
}

}  // namespace vkt
