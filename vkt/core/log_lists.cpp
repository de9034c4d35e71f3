/*
 * Stores each log list as a mutex-guarded deque. Append measures the line's width before taking
 * the lock, then trims the top once the list has grown past its limit, and records the line, the
 * widest width and the change count. The readers return these under the same lock.
 */
#include "vkt/core/log_lists.h"

#include <algorithm>

namespace vkt {

namespace {
size_t Utf8Length(const std::string& s) {
  // Counts every byte that is not a UTF-8 continuation byte, which is the number of code points.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}
}  // namespace

void TLogList::Append(std::string line) {
  const size_t width = Utf8Length(line);
  std::lock_guard lock(mutex_);
  // Trimming happens only once the list already holds more than limit lines. With {1000, 100}, the
  // list reaches 1001 lines, and the next append removes 100, leaving 902 after the push. The min
  // guards against trim being larger than size.
  if (lines_.size() > limit_) lines_.erase(lines_.begin(), lines_.begin() + static_cast<long>(std::min(trim_, lines_.size())));
  lines_.push_back(std::move(line));
  // The width never shrinks, even when the widest line has been trimmed away.
  max_width_ = std::max(max_width_, width);
  ++changes_;
}

std::vector<std::string> TLogList::Lines() const {
  std::lock_guard lock(mutex_);
  // Copies under the lock, so later appends do not affect the caller's vector.
  return {lines_.begin(), lines_.end()};
}

size_t TLogList::Size() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

uint64_t TLogList::Changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

size_t TLogList::MaxWidth() const {
  std::lock_guard lock(mutex_);
  return max_width_;
}

}  // namespace vkt
