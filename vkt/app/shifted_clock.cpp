/*
 * Adds to system_clock an offset re-read from a file, using steady_clock to decide when to read it
 * again.
 */
#include "vkt/app/shifted_clock.h"

#include <cstdlib>
#include <string>

#include "common/text.h"

namespace vkt {

Clock::time_point ShiftedClock::Now() const {
  const int64_t nowMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  int64_t due = nextReadMs_.load();
  // Only the thread whose compare-exchange moves the deadline 200 ms ahead reads the file; the
  // others keep the last offset. Text with no number gives 0.
  if (nowMs >= due && nextReadMs_.compare_exchange_strong(due, nowMs + 200)) {
    const auto text = ReadFileBytes(file_);
    offsetSeconds_.store(text ? std::strtoll(text->c_str(), nullptr, 10) : 0);
  }
  return std::chrono::system_clock::now() + std::chrono::seconds(offsetSeconds_.load());
}

}  // namespace vkt
