// StoppableCondition: a condition variable whose waits also end when a stop is requested, as the
// stop-token waits of std::condition_variable_any do, without their price on every wake-up: those
// notify under an inner lock, so each woken waiter runs into that lock, sleeps again and needs a
// second wake-up. A transmission thread is woken that way about a hundred times a second.
// Any thread. Every wait on one object uses the same mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vkt {

class StoppableCondition {
 public:
  using Clock = std::chrono::steady_clock;

  // Change the waited-for state under the waiters' mutex, then notify (with or without it).
  void NotifyAll() { changed_.notify_all(); }

  // Waits, lock held, until ready() or a stop; the value of ready() at the end.
  template <class Ready>
  bool Wait(std::unique_lock<std::mutex>& lock, std::stop_token stop, Ready ready) {
    return WaitUntil(lock, stop, Clock::time_point::max(), ready);
  }
  template <class Ready>
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::stop_token stop, std::chrono::milliseconds limit,
               Ready ready) {
    const auto now = Clock::now();
    const bool endless = limit >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    return WaitUntil(lock, stop, endless ? Clock::time_point::max() : now + limit, ready);
  }
  template <class Ready>
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::stop_token stop, Clock::time_point deadline,
                 Ready ready) {
    if (ready()) return true;
    if (stop.stop_requested()) return false;
    bool result = false;
    {
      // The stopper passes through the mutex before it notifies, so a waiter that has checked
      // the stop but is not asleep yet cannot miss it. A callback that runs at once, in this very
      // thread, must not take the mutex this thread holds.
      const auto waiter = std::this_thread::get_id();
      std::mutex* mutex = lock.mutex();
      std::stop_callback wake(stop, [this, mutex, waiter] {
        if (std::this_thread::get_id() != waiter) {
          std::lock_guard pass(*mutex);
        }
        changed_.notify_all();
      });
      while (!(result = ready()) && !stop.stop_requested()) {
        if (deadline == Clock::time_point::max()) changed_.wait(lock);
        else if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
          result = ready();
          break;
        }
      }
      // A stopper running the callback may be waiting for the mutex, and the callback's end
      // waits for the stopper: let go before it ends.
      lock.unlock();
    }
    lock.lock();
    return result;
  }

 private:
  std::condition_variable changed_;
};

// Sleeps for the limit unless a stop comes first; false when stopped.
inline bool SleepUnlessStopped(std::stop_token stop, std::chrono::milliseconds limit) {
  std::mutex mutex;
  StoppableCondition never;
  std::unique_lock lock(mutex);
  never.WaitFor(lock, stop, limit, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace vkt
