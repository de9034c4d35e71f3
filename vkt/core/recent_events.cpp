/*
 * Keeps a deque of at most kKept entries, with ids taken from a counter that never resets. Add
 * drops the oldest entry when full, and Page walks back from the newest, applying the filter until
 * it has limit entries.
 */
#include "vkt/core/recent_events.h"

namespace vkt {

void RecentEvents::Add(std::chrono::system_clock::time_point time, int kind, int port, std::string text) {
  // Dropping the oldest before the push keeps the size at or below kKept, while the ids keep
  // rising, so LastId stays correct.
  if (entries_.size() >= kKept) entries_.pop_front();
  entries_.push_back({next_++, time, kind, port, std::move(text)});
}

std::vector<RecentEvent> RecentEvents::Page(const Filter& filter) const {
  std::vector<RecentEvent> out;
  for (auto it = entries_.rbegin(); it != entries_.rend() && out.size() < filter.limit; ++it) {
    // Skipping ids at or above before lets a reader continue from the last id it got. If the
    // newest id is 120, a limit of 100 returns 120..21, and then before=21 returns 20..1.
    if (filter.before != 0 && it->id >= filter.before) continue;
    // An entry passes if it shares at least one bit with the mask.
    if (filter.kindMask != 0 && (it->kind & filter.kindMask) == 0) continue;
    if (filter.port >= 0 && it->port != filter.port) continue;
    out.push_back(*it);
  }
  return out;
}

}  // namespace vkt
