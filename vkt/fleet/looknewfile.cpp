/*
 * Runs the new-file watcher's loop on its own thread. After a startup delay it sleeps in passes of
 * passMs, advancing a counter toward kScanPasses (12000 passes, two minutes at 10 ms) and showing
 * the seconds left as the button caption. When the counter passes the limit, or right after
 * RequestScan, each running slot's file sets are refreshed and work orders are marked due. Due
 * work orders then run, retried one pass later if UstalToDo found its locks busy. The calendar day
 * is checked after every sleep.
 */
#include "vkt/fleet/looknewfile.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>

namespace vkt {

namespace {

int DaysOf(Clock::time_point t) {
  // The whole-day part of the local moment.
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  const auto ymd = std::chrono::year_month_day{std::chrono::year(tm.tm_year + 1900),
                                               std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                               std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
  return std::chrono::sys_days(ymd).time_since_epoch().count();
}

}  // namespace

TLookNewFile::TLookNewFile(LookNewFileHooks hooks, const Clock& clock, LookNewFileTimings timings)
    : hooks_(std::move(hooks)), clock_(clock), timings_(timings) {
  SetCaption(0);
}

TLookNewFile::~TLookNewFile() { Stop(); }

std::string TLookNewFile::ButtonCaption() const {
  std::lock_guard lock(captionLock_);
  return caption_;
}

// Seconds left, rounded down: a counter of 3050 shows (12000 - 3050) / 100 = 89[s], and the
// constructor's 0 shows 120[s].
void TLookNewFile::SetCaption(int passCounter) {
  std::lock_guard lock(captionLock_);
  caption_ = std::to_string((kScanPasses - passCounter) / 100) + "[s]";
}

// lastDay_ starts at 0, so the first check asks every slot to recompute its day type.
void TLookNewFile::DayCheck() {
  const int today = DaysOf(clock_.Now());
  if (today == lastDay_) return;
  lastDay_ = today;
  if (hooks_.requestDayType)
    for (int r = 0; r < kSlots; ++r) hooks_.requestDayType(r);
}

void TLookNewFile::Scan(std::stop_token stop) {
  // The button is disabled for the scan and gets its earlier state back afterwards. When irda
  // holds only slot 0 is visited, and a stop request ends the slot loop early. A failure in a slot
  // is logged with the step it reached, and the next slot still runs.
  const bool wasEnabled = buttonEnabled_.exchange(false);
  const bool irda = hooks_.irda && hooks_.irda();
  for (int r = 0; r < kSlots; ++r) {
    int step = 1;
    try {
      // The process's current folder is left alone: every path is taken from the depot folder.
      step = 2;
      if (hooks_.running && hooks_.running(r)) {
        step = 3;
        const bool changed = hooks_.refresh ? hooks_.refresh(r, r == 0) : false;
        if (changed) {
          step = 4;
          if (r == 0 && hooks_.fileSetReport) hooks_.fileSetReport();
          step = 5;
        }
        step = 6;
        if (hooks_.processMessages) hooks_.processMessages();
        workOrdersDue.store(1);
      }
    } catch (...) {
      if (hooks_.log)
        hooks_.log("Brak dostepu do transmisja[i] w 'TLookNewFile::Execute' Err:" + std::to_string(step) + " ", r + 1);
    }
    if (irda || stop.stop_requested()) break;
  }
  buttonEnabled_.store(wasEnabled);
  scans.fetch_add(1);
}

void TLookNewFile::RunWorkOrders() {
  // Up to five attempts. If every one finds the locks busy, workOrdersDue stays set and Execute
  // retries after a single pass.
  for (int i = 0; i < 5; ++i) {
    const bool busy = hooks_.ustalToDo ? hooks_.ustalToDo() : false;
    if (!busy) {
      workOrdersDue.store(0);
      workOrderRuns.fetch_add(1);
      return;
    }
  }
}

void TLookNewFile::Execute(std::stop_token stop) {
  scanNow.store(0);
  // The button stays disabled for startupSteps steps, and is then enabled only in service mode.
  for (int i = 0; i < timings_.startupSteps && !stop.stop_requested(); ++i) {
    buttonEnabled_.store(false);
    if (!Sleep(std::chrono::milliseconds(timings_.startupStepMs))) break;
  }
  buttonEnabled_.store(hooks_.serviceMode && hooks_.serviceMode());
  int passCounter = 0;
  while (!stop.stop_requested()) {
    try {
      // The passes of 10 ms are slept together up to the next change of the caption (a second);
      // a request cuts the wait short, and work orders that found their locks busy are tried
      // again after one pass.
      const int passes = workOrdersDue.load() ? 1 : kCaptionPasses - passCounter % kCaptionPasses;
      const auto before = std::chrono::steady_clock::now();
      if (!Sleep(std::chrono::milliseconds(passes * timings_.passMs))) break;
      const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
      // Passes actually slept, at least one and at most the planned count: a wake-up after 230 ms
      // of a planned 500 counts 23.
      const int done = std::clamp(static_cast<int>(slept.count() / std::max(timings_.passMs, 1)), 1, passes);
      DayCheck();
      // A scan request sets the counter to the limit, so adding the slept passes exceeds it and
      // the scan runs at once.
      if (scanNow.exchange(0)) passCounter = kScanPasses;
      passCounter += done;
      if (passCounter > kScanPasses) {
        passCounter = 0;
        Scan(stop);
      }
      SetCaption(passCounter);
      if (workOrdersDue.load()) RunWorkOrders();
    } catch (const std::exception& e) {
      if (hooks_.log) hooks_.log(std::string("Wyjatek 'TLookNewFile::Execute' Message=") + e.what(), 0);
    }
  }
}

}  // namespace vkt
