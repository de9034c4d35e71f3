/*
 * A process-wide table hands out one recursive timed mutex per name, created on first request.
 * Entries are never erased and each mutex sits behind a unique_ptr, so the references returned
 * stay valid. NamedLock takes one of them for a scope, either waiting without limit or polling
 * with try_lock until a deadline. ManualResetEvent is a flag guarded by its own mutex, with a
 * condition variable for waiters.
 */
#include "common/named_mutex.h"

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <algorithm>

namespace vkt {

// std::less<> lets find take the string_view directly; a std::string is built only when a new name
// is added.
NamedMutex& GetNamedMutex(std::string_view name) {
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<NamedMutex>, std::less<>> table;
  std::lock_guard lock(table_mutex);
  auto it = table.find(name);
  if (it == table.end()) it = table.emplace(std::string(name), std::make_unique<NamedMutex>()).first;
  return *it->second;
}

NamedLock::NamedLock(std::string_view name) : mutex_(GetNamedMutex(name)), owns_(true) { mutex_.lock(); }

namespace {

// A timed wait built from try_lock: the platform's timed lock call is invisible to the thread
// sanitizer, which then reports every later unlock as foreign.
bool TryLockFor(NamedMutex& mutex, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (mutex.try_lock()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Sleeps at most 200 microseconds between tries and never past the deadline. A limit of zero
    // or less still makes one try.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::microseconds(200)));
  }
}

}  // namespace

// mutex_ is declared before owns_, so it is bound before TryLockFor runs on it.
NamedLock::NamedLock(std::string_view name, std::chrono::milliseconds limit)
    : mutex_(GetNamedMutex(name)), owns_(TryLockFor(mutex_, limit)) {}

NamedLock::~NamedLock() {
  if (owns_) mutex_.unlock();
}

void ManualResetEvent::Set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

// Reset notifies no one, because waiters wait only for the event to be set.
void ManualResetEvent::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool ManualResetEvent::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool ManualResetEvent::Wait(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The result is set_ as seen when the wait ends, so a Reset that follows a Set before the waiter
  // wakes makes the wait go on.
  return changed_.wait_for(lock, limit, [this] { return set_; });
}

}  // namespace vkt
