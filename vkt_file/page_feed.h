// What the page learns from the window: the latest view and the log lines, each change numbered
// so that a page asking "what came after n" gets everything it missed, or all lines still kept
// with a reset mark when it fell too far behind. Long polls wait here, a bounded number at a time.
// Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "common/long_poll.h"
#include "vkt_file/mainfrm.h"

namespace vkt {

class PageFeed {
 public:
  // max_lines: as many lines as the window's log keeps.
  explicit PageFeed(size_t max_lines, int max_waiters = 4)
      : max_lines_(max_lines < 1 ? 1 : max_lines), poll_(mutex_, max_waiters) {}

  void PublishView(const TFormView& view);
  void PublishLog(const std::string& line);
  // Wakes every waiting poll; later polls answer at once.
  void Close();

  // {"id": last id, "keep": lines the page keeps, "view": {...} when it changed after since, "log": [lines after since],
  //  "reset": true when lines after since were dropped (the page then starts its log anew)}.
  // Waits up to timeout for news; a poll beyond the bound of waiters answers at once.
  nlohmann::json Events(uint64_t since, std::chrono::milliseconds timeout);

  static nlohmann::json ViewJson(const TFormView& view);

 private:
  nlohmann::json Answer(uint64_t since) const;

  const size_t max_lines_;
  mutable std::mutex mutex_;
  LongPoll poll_;
  uint64_t last_id_ = 0;
  uint64_t view_id_ = 0;
  nlohmann::json view_;
  std::deque<std::pair<uint64_t, std::string>> lines_;
  uint64_t dropped_up_to_ = 0;  // id of the newest line no longer kept
};

}  // namespace vkt
