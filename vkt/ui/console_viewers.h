// The console's viewers: each page load names itself with an id and has its own view of the
// window (ViewerState). The table is bounded: a viewer that has not been seen for a while goes,
// and when the table is full the viewer seen longest ago makes room, so a flood of page loads
// cannot grow memory. A viewer that went comes back with the fresh view.
// Any thread.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vkt/ui/main_window.h"

namespace vkt {

class ConsoleViewers {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr size_t kMaxViewers = 32;
  static constexpr std::chrono::minutes kIdleAfter{10};
  static constexpr size_t kMaxIdLength = 40;

  explicit ConsoleViewers(size_t maxViewers = kMaxViewers, std::chrono::milliseconds idleAfter = kIdleAfter)
      : max_(maxViewers < 1 ? 1 : maxViewers), idleAfter_(idleAfter) {}

  // The id a request names, or "" (the viewer of callers that name none) when it is not one of
  // letters, digits, "-" and "_" of at most kMaxIdLength.
  static std::string ValidId(const std::string& id);

  // The view a new viewer starts with.
  void SetFresh(const ViewerState& fresh);
  // Marks the viewer seen; true when it was not known (it now has the fresh view).
  bool Seen(const std::string& id, Time now);
  // The viewer's view (the fresh one for an unknown viewer, which becomes known).
  ViewerState Take(const std::string& id, Time now);
  // The viewer's view without marking it seen; none for an unknown viewer.
  std::optional<ViewerState> State(const std::string& id) const;
  // Stores the view back, unless the viewer went meanwhile.
  void Keep(const std::string& id, const ViewerState& state);
  std::vector<std::string> Ids() const;
  size_t Count() const;
  // Drops the viewers not seen for the idle time; returns them with those that made room since
  // the last call.
  std::vector<std::string> DropIdle(Time now);

 private:
  struct Viewer {
    ViewerState state;
    Time seen;
  };
  bool Enter(const std::string& id, Time now);  // with mutex_ held

  const size_t max_;
  const std::chrono::milliseconds idleAfter_;
  mutable std::mutex mutex_;
  ViewerState fresh_;
  std::map<std::string, Viewer> viewers_;
  std::vector<std::string> dropped_;
};

}  // namespace vkt
