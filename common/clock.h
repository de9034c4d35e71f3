// The wall clock as a seam: the server asks a Clock for "now", so tests can move time across
// midnight, a daily reset or a hung thread's ten minutes without waiting.
// Any thread.
#pragma once

#include <atomic>
#include <chrono>

namespace vkt {

class Clock {
 public:
  using time_point = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point Now() const = 0;
};

class SystemClock final : public Clock {
 public:
  time_point Now() const override { return std::chrono::system_clock::now(); }
  // One shared instance for code that is given no other clock.
  static SystemClock& Instance();
};

// A clock that stands still until it is set or advanced.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(time_point start = LocalMoment(2024, 1, 1, 12, 0, 0)) : now_(start.time_since_epoch()) {}
  time_point Now() const override { return time_point(now_.load()); }
  void Set(time_point moment) { now_.store(moment.time_since_epoch()); }
  void Advance(std::chrono::system_clock::duration by) {
    auto old = now_.load();
    while (!now_.compare_exchange_weak(old, old + by)) {
    }
  }

  // The moment of a local date and time (the machine's time zone).
  static time_point LocalMoment(int year, int month, int day, int hour, int minute, int second);

 private:
  std::atomic<std::chrono::system_clock::duration> now_;
};

}  // namespace vkt
