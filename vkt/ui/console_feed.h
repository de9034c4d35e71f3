// The console's event feed: named sections of the window (the buttons, the ports, a tile of a
// group view, a log list, ...) whose changes are numbered one by one. A page asks for what came
// after the last number it saw and gets the events it missed, or, when it fell too far behind,
// the latest value of every section with a reset mark. Long polls wait here, a bounded number at
// a time; one beyond the bound gets an empty answer at once.
// A section named "@<viewer>/<name>" belongs to one viewer: only that viewer's polls get it, under
// <name>; the others never see it.
// Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>

#include "common/long_poll.h"

namespace vkt {

class ConsoleFeed {
 public:
  explicit ConsoleFeed(size_t keepEvents = 1024, int maxWaiters = 12)
      : keep_(keepEvents < 1 ? 1 : keepEvents), poll_(mutex_, maxWaiters) {}

  // value and change are JSON texts. The section's latest value becomes value; the event carries
  // change (the value itself when change is empty). An empty value removes the section.
  void Publish(const std::string& section, const std::string& value, const std::string& change = {});
  // Removes every section whose name starts with prefix (one event "forget" with the prefix; for
  // a viewer's prefix "@<viewer>/<rest>", its event "@<viewer>/forget" with <rest>).
  void Forget(const std::string& prefix);
  // Wakes every waiting poll; later polls answer at once.
  void Close();

  // The JSON answer: {"id":last,"reset":bool,"events":[{"id":n,"s":section,"d":data},...]}.
  // Waits up to timeout for an event after since that the viewer sees. busy is set when the poll
  // was turned away.
  std::string Events(uint64_t since, std::chrono::milliseconds timeout, bool* busy = nullptr,
                     const std::string& viewer = {});

  uint64_t LastId() const;
  int Waiters() const;

  // A page polls again within a few seconds while it is open; past this nobody watches.
  static constexpr std::chrono::milliseconds kUnwatchedAfter{10000};
  // True while a page polled within kUnwatchedAfter.
  bool Watched() const;
  // Run by the first poll after nobody watched, before it is answered (so that the publisher can
  // bring the feed up to date first). Set before polls come.
  void SetOnWatchedAgain(std::function<void()> hook) { onWatchedAgain_ = std::move(hook); }
  int MaxWaiters() const { return poll_.MaxWaiters(); }

 private:
  struct Event {
    uint64_t id;
    std::string section;
    std::string data;
  };
  std::string Answer(uint64_t since, const std::string& viewer) const;
  bool Reset(uint64_t since) const;
  bool HasNews(uint64_t since, const std::string& viewer) const;
  void Push(const std::string& section, const std::string& data);

  const size_t keep_;
  mutable std::mutex mutex_;
  LongPoll poll_;
  uint64_t lastId_ = 0;
  std::deque<Event> events_;
  std::map<std::string, std::pair<uint64_t, std::string>> latest_;
  std::atomic<int64_t> lastPollMs_{std::numeric_limits<int64_t>::min() / 2};
  std::function<void()> onWatchedAgain_;
};

// A JSON string literal of text (UTF-8; invalid bytes replaced).
std::string JsonString(const std::string& text);

}  // namespace vkt
