/*
 * Holds the newest view as JSON and a bounded list of log lines under one mutex, numbering both
 * from one counter, so a page that polls with the last id it saw gets only what changed since.
 * Publishing wakes waiting polls, and Events waits, then builds the answer with the mutex still
 * held.
 */
#include "vkt_file/page_feed.h"

namespace vkt {

nlohmann::json PageFeed::ViewJson(const TFormView& v) {
  return {{"caption", v.Caption},     {"startEnabled", v.StartEnabled},
          {"stopEnabled", v.StopEnabled}, {"syncNowEnabled", v.SyncNowEnabled},
          {"gauge1", v.Gauge1},       {"gauge2", v.Gauge2},
          {"status", v.Status},       {"status2", v.Status2},
          {"statBar", v.StatBar},     {"trayHint", v.TrayHint},
          {"trayAnimated", v.TrayAnimated}, {"hidden", v.Hidden},
          {"started", v.Started},     {"countdown", v.Countdown}};
}

void PageFeed::PublishView(const TFormView& view) {
  nlohmann::json json = ViewJson(view);
  {
    std::lock_guard lock(mutex_);
    // An unchanged view takes no id and wakes no poll.
    if (json == view_) return;
    view_ = std::move(json);
    view_id_ = ++last_id_;
  }
  poll_.Notify();
}

void PageFeed::PublishLog(const std::string& line) {
  {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(++last_id_, line);
    while (lines_.size() > max_lines_) {
      dropped_up_to_ = lines_.front().first;
      lines_.pop_front();
    }
  }
  poll_.Notify();
}

void PageFeed::Close() { poll_.Close(); }

// Called from Events with mutex_ held, since it takes no lock itself.
nlohmann::json PageFeed::Answer(uint64_t since) const {
  nlohmann::json out = {{"id", last_id_}, {"keep", max_lines_}, {"log", nlohmann::json::array()}};
  if (since > last_id_) since = 0;  // a page from before a restart starts anew
  if (view_id_ > since) out["view"] = view_;
  const bool missed = since < dropped_up_to_;
  for (const auto& [id, text] : lines_)
    if (id > since || missed) out["log"].push_back(text);
  out["reset"] = missed || since == 0;
  return out;
}

nlohmann::json PageFeed::Events(uint64_t since, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // A poll beyond the bound gets the same answer as one whose wait ran out.
  poll_.Wait(lock, last_id_, since, timeout);
  return Answer(since);
}

}  // namespace vkt
