// A clock running at the system clock's pace, shifted by the number of seconds a file holds (a
// signed integer; a missing or unreadable file counts as 0). The file is read again at most
// every 200 ms, so a test can move a running server across midnight or a thread's ten minutes.
// Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "common/clock.h"

namespace vkt {

class ShiftedClock final : public Clock {
 public:
  explicit ShiftedClock(std::filesystem::path offsetFile) : file_(std::move(offsetFile)) {}
  time_point Now() const override;

 private:
  std::filesystem::path file_;
  mutable std::atomic<int64_t> offsetSeconds_{0};
  mutable std::atomic<int64_t> nextReadMs_{0};
};

}  // namespace vkt
