/*
 * Keeps a numbered log of section changes and the latest value of each section, and turns them
 * into JSON answers for long polls. Publish and Forget change both under mutex_ through Push,
 * which numbers each event and trims the deque to keep_ entries, and then wake waiting polls.
 * Events records the poll time and waits on the LongPoll, which shares mutex_, until HasNews is
 * true. Answer then lists the events after since, or every latest value when Reset finds since
 * unusable. SeenAs hides "@"-owned sections from other viewers.
 */
#include "vkt/ui/console_feed.h"

#include <nlohmann/json.hpp>

namespace vkt {

std::string JsonString(const std::string& text) {
  // Indent -1 gives compact output, ensure_ascii false keeps UTF-8 bytes as they are, and the
  // replace handler swaps invalid bytes for U+FFFD instead of throwing.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// The name a viewer sees a section under, or nullptr when the section is another viewer's.
const char* SeenAs(const std::string& section, const std::string& viewer) {
  // A name without a leading "@", the empty one included, is shared and seen unchanged.
  if (section.empty() || section[0] != '@') return section.c_str();
  // Checking the size first keeps section[viewer.size() + 1] in range. Example: viewer "v1",
  // section "@v1/tile": 8 > 3, chars 1..2 are "v1", section[3] is '/', so the viewer sees "tile".
  if (section.size() > viewer.size() + 1 && section.compare(1, viewer.size(), viewer) == 0 &&
      section[viewer.size() + 1] == '/')
    return section.c_str() + viewer.size() + 2;
  // The returned pointer points into section's own buffer and lives only as long as that string.
  return nullptr;
}

}  // namespace

void ConsoleFeed::Push(const std::string& section, const std::string& data) {
  // lastId_ starts at 0 and is incremented first, so ids start at 1 and 0 is never an event id,
  // which Reset relies on.
  events_.push_back(Event{++lastId_, section, data});
  while (events_.size() > keep_) events_.pop_front();
}

void ConsoleFeed::Publish(const std::string& section, const std::string& value, const std::string& change) {
  {
    std::lock_guard lock(mutex_);
    if (value.empty()) {
      // Removing a section that is not there adds no event and wakes nobody.
      if (latest_.erase(section) == 0) return;
      Push(section, "null");
    } else {
      Push(section, change.empty() ? value : change);
      // The stored id is that of this value's own event, so a reset answer dates each value
      // correctly.
      latest_[section] = {lastId_, value};
    }
  }
  // Notify runs after the lock is released so woken polls can take mutex_ at once.
  poll_.Notify();
}

void ConsoleFeed::Forget(const std::string& prefix) {
  {
    std::lock_guard lock(mutex_);
    bool any = false;
    // The map is sorted, so all names with the prefix sit together from lower_bound on.
    for (auto it = latest_.lower_bound(prefix); it != latest_.end() && it->first.starts_with(prefix);) {
      it = latest_.erase(it);
      any = true;
    }
    if (!any) return;
    // Example: "@v1/tile" gives slash 3 and the event "@v1/forget" carrying "\"tile\"", seen only
    // by v1 as "forget".
    const size_t slash = prefix[0] == '@' ? prefix.find('/') : std::string::npos;
    if (slash == std::string::npos) Push("forget", JsonString(prefix));
    else Push(prefix.substr(0, slash + 1) + "forget", JsonString(prefix.substr(slash + 1)));
  }
  poll_.Notify();
}

void ConsoleFeed::Close() { poll_.Close(); }

uint64_t ConsoleFeed::LastId() const {
  std::lock_guard lock(mutex_);
  return lastId_;
}

int ConsoleFeed::Waiters() const { return poll_.Waiters(); }

bool ConsoleFeed::Reset(uint64_t since) const {
  // Callers hold mutex_. since > lastId_ means ids from an earlier feed. Example: front id 100,
  // since 98 gives 99 < 100, so event 99 was trimmed and a reset follows; since 99 needs none.
  return since == 0 || since > lastId_ || (!events_.empty() && since + 1 < events_.front().id);
}

bool ConsoleFeed::HasNews(uint64_t since, const std::string& viewer) const {
  if (Reset(since)) return true;
  // Walks from the newest event and stops at the first one the page has seen.
  for (auto it = events_.rbegin(); it != events_.rend() && it->id > since; ++it)
    if (SeenAs(it->section, viewer)) return true;
  return false;
}

std::string ConsoleFeed::Answer(uint64_t since, const std::string& viewer) const {
  // The answer's id is always lastId_, so a page also moves past events meant for other viewers.
  std::string out = "{\"id\":" + std::to_string(lastId_);
  const bool reset = Reset(since);
  out += reset ? ",\"reset\":true,\"events\":[" : ",\"reset\":false,\"events\":[";
  bool first = true;
  const auto add = [&](uint64_t id, const std::string& section, const std::string& data) {
    const char* name = SeenAs(section, viewer);
    if (!name) return;
    if (!first) out += ',';
    first = false;
    out += "{\"id\":" + std::to_string(id) + ",\"s\":" + JsonString(name) + ",\"d\":" + data + "}";
  };
  if (reset) {
    for (const auto& [section, value] : latest_) add(value.first, section, value.second);
  } else {
    for (const Event& e : events_)
      if (e.id > since) add(e.id, e.section, e.data);
  }
  out += "]}";
  return out;
}

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// lastPollMs_ starts at min/2, so the difference is huge without overflowing and the feed counts
// as unwatched until the first poll.
bool ConsoleFeed::Watched() const { return SteadyMs() - lastPollMs_.load() <= kUnwatchedAfter.count(); }

std::string ConsoleFeed::Events(uint64_t since, std::chrono::milliseconds timeout, bool* busy,
                                const std::string& viewer) {
  const int64_t now = SteadyMs();
  // exchange stores this poll's time and reads the previous one in a single step, so only one of
  // several simultaneous polls runs the hook. It runs before the lock is taken, so the hook can
  // Publish.
  if (now - lastPollMs_.exchange(now) > kUnwatchedAfter.count() && onWatchedAgain_) onWatchedAgain_();
  std::unique_lock lock(mutex_);
  if (busy) *busy = false;
  if (poll_.WaitFor(lock, [&] { return HasNews(since, viewer); }, timeout) == LongPoll::Outcome::kBusy) {
    if (busy) *busy = true;
    return "{\"id\":" + std::to_string(lastId_) + ",\"reset\":false,\"busy\":true,\"events\":[]}";
  }
  return Answer(since, viewer);
}

}  // namespace vkt
