/*
 * Tracks the console's viewers by id, each with a state copied from fresh_ on first contact and
 * the time it was last seen. Seen and Take register viewers through Enter, which evicts the least
 * recently seen viewer once max_ are held and queues its id in dropped_. DropIdle later hands out
 * those ids together with viewers idle longer than idleAfter_, and removes the idle ones. All
 * public methods lock mutex_; Enter expects it to be held.
 */
#include "vkt/ui/console_viewers.h"

#include <algorithm>

namespace vkt {

std::string ConsoleViewers::ValidId(const std::string& id) {
  // Example: "ab-1" is returned unchanged; "a b", "" or an over-long id give an empty id.
  if (id.empty() || id.size() > kMaxIdLength) return {};
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return {};
  }
  return id;
}

void ConsoleViewers::SetFresh(const ViewerState& fresh) {
  std::lock_guard lock(mutex_);
  fresh_ = fresh;
}

bool ConsoleViewers::Enter(const std::string& id, Time now) {
  auto it = viewers_.find(id);
  if (it != viewers_.end()) {
    // max keeps seen from going back when calls arrive out of order.
    it->second.seen = std::max(it->second.seen, now);
    return false;
  }
  if (viewers_.size() >= max_) {
    auto oldest = std::min_element(viewers_.begin(), viewers_.end(),
                                   [](const auto& a, const auto& b) { return a.second.seen < b.second.seen; });
    dropped_.push_back(oldest->first);
    viewers_.erase(oldest);
  }
  viewers_.emplace(id, Viewer{fresh_, now});
  // An evicted id that comes back is no longer reported as gone.
  std::erase(dropped_, id);
  return true;
}

bool ConsoleViewers::Seen(const std::string& id, Time now) {
  std::lock_guard lock(mutex_);
  return Enter(id, now);
}

ViewerState ConsoleViewers::Take(const std::string& id, Time now) {
  std::lock_guard lock(mutex_);
  Enter(id, now);
  // at cannot throw, since Enter has just made sure the entry exists.
  return viewers_.at(id).state;
}

std::optional<ViewerState> ConsoleViewers::State(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto it = viewers_.find(id);
  if (it == viewers_.end()) return std::nullopt;
  return it->second.state;
}

void ConsoleViewers::Keep(const std::string& id, const ViewerState& state) {
  std::lock_guard lock(mutex_);
  // State for an id that is not held is dropped.
  if (auto it = viewers_.find(id); it != viewers_.end()) it->second.state = state;
}

std::vector<std::string> ConsoleViewers::Ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, viewer] : viewers_) ids.push_back(id);
  return ids;
}

size_t ConsoleViewers::Count() const {
  std::lock_guard lock(mutex_);
  return viewers_.size();
}

std::vector<std::string> ConsoleViewers::DropIdle(Time now) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> gone = std::move(dropped_);
  // Cleared after the move because a moved-from vector's contents are unspecified.
  dropped_.clear();
  for (auto it = viewers_.begin(); it != viewers_.end();) {
    if (now - it->second.seen > idleAfter_) {
      gone.push_back(it->first);
      it = viewers_.erase(it);
    } else {
      ++it;
    }
  }
  return gone;
}

}  // namespace vkt
