// The bounded wait of a long poll: a page asks what came after the change number it saw, and
// waits until the owner's change counter moves, the feed closes or the deadline passes. At most
// maxWaiters polls wait at a time, so that waiting pages cannot take every thread of the web
// server; one beyond the bound is turned away at once. The counter and the closed mark are
// guarded by the owner's mutex, which the poll shares.
// Any thread: Wait with the owner's mutex held, the rest without it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vkt {

class LongPoll {
 public:
  LongPoll(std::mutex& guard, int maxWaiters) : guard_(guard), maxWaiters_(maxWaiters) {}

  enum class Outcome { kAnswer, kBusy };

  // lock holds the owner's mutex. Waits while counter equals since, up to timeout; kBusy when it
  // would have waited but maxWaiters polls wait already.
  Outcome Wait(std::unique_lock<std::mutex>& lock, const uint64_t& counter, uint64_t since,
               std::chrono::milliseconds timeout) {
    return WaitFor(lock, [&] { return counter != since; }, timeout);
  }
  // The same with the owner's own test of news (run with the owner's mutex held), for a poll
  // that waits only for part of the changes.
  template <class News>
  Outcome WaitFor(std::unique_lock<std::mutex>& lock, News news, std::chrono::milliseconds timeout) {
    if (news() || closed_ || timeout.count() <= 0) return Outcome::kAnswer;
    if (waiters_ >= maxWaiters_) return Outcome::kBusy;
    ++waiters_;
    news_.wait_for(lock, timeout, [&] { return closed_ || news(); });
    --waiters_;
    return Outcome::kAnswer;
  }

  // After the counter moved (the owner's mutex released): wakes every waiting poll.
  void Notify() { news_.notify_all(); }
  // Wakes every waiting poll; later polls answer at once.
  void Close() {
    {
      std::lock_guard lock(guard_);
      closed_ = true;
    }
    news_.notify_all();
  }

  int Waiters() const {
    std::lock_guard lock(guard_);
    return waiters_;
  }
  int MaxWaiters() const { return maxWaiters_; }

 private:
  std::mutex& guard_;
  const int maxWaiters_;
  std::condition_variable news_;
  int waiters_ = 0;
  bool closed_ = false;
};

}  // namespace vkt
