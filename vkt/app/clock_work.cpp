/*
 * Runs the server's periodic work on the main thread. Tick is the fast tick and MinuteTick the
 * minute tick, and both read the time through RefreshMoment into now_. Tick compares now_ with the
 * previous tick's moment, kept in lastTick_. When the second changes, it calls OncePerSecond,
 * which updates the status bar, changes the day file, answers clock jumps and restarts companion
 * programs. All effects on the rest of the server go through the Parts interface and the Context
 * references. Counters such as runningSeconds_, minuteCountdown_ and saveCounter_ carry state from
 * one call to the next.
 */
#include "vkt/app/clock_work.h"

#include <cstdlib>
#include <ctime>
#include <exception>

#include <fmt/format.h>

#include "common/clock.h"
#include "common/launcher.h"
#include "common/system_info.h"
#include "common/text.h"
#include "vkt/app/companions.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/core/texts.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/ui/platform_colours.h"

namespace vkt {

namespace {

using namespace platform_colour;

TCurrentMoment Decompose(std::chrono::system_clock::time_point t) {
  TCurrentMoment m;
  m.moment = t;
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  m.year = tm.tm_year + 1900;
  m.month = tm.tm_mon + 1;
  m.day = tm.tm_mday;
  m.hour = tm.tm_hour;
  m.minute = tm.tm_min;
  m.second = tm.tm_sec;
  m.millisecond = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000);
  return m;
}

bool SameDay(const TCurrentMoment& a, const TCurrentMoment& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

int SecondOfDay(const TCurrentMoment& m) { return m.hour * 3600 + m.minute * 60 + m.second; }

std::string DaysClock(long seconds) {
  // Splits a second count into days and a clock; for example, 90061 s gives "01-01:01:01".
  return fmt::format("{:02}-{:02}:{:02}:{:02}", seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
}

// Any colour other than a, including a starting one, goes to a; a goes to b.
uint32_t Toggle(uint32_t colour, uint32_t a, uint32_t b) { return colour == a ? b : a; }

std::string MomentText(std::chrono::system_clock::time_point t) { return ShortDate(t) + " " + LongTime(t); }

}  // namespace

int ClockWork::PanelWidth(const std::string& text) {
  constexpr int kCharWidth = 7;  // the status bar font's average width
  // For example, a 19-character text gives 19 * 7 + 25 = 158.
  return static_cast<int>(text.size()) * kCharWidth + 25;
}

void ClockWork::RefreshMoment() {
  now_ = Decompose(c_.clock.Now());
  // The event log is handed the same moment on every refresh.
  c_.log.SetCurrentMoment(now_.moment);
}

std::string ClockWork::NowText() const { return MomentText(now_.moment); }

void ClockWork::RefreshIndicators() {
  // A repaint is counted only when a colour actually changes.
  auto set = [this](uint32_t& colour, uint32_t value) {
    if (colour == value) return;
    colour = value;
    ++c_.window.status.repaints;
  };
  if (parts_.TakeTerminalPacket()) set(c_.window.status.terminalColour, Toggle(c_.window.status.terminalColour, kFuchsia, kGreen));
  if (parts_.TakeLocationPacket()) set(c_.window.status.locationColour, Toggle(c_.window.status.locationColour, kRed, kLime));
  // The line display indicator is black while unconnected. It turns blue on the first tick after
  // the link comes up, and only after that blinks blue and yellow on packets.
  if (!parts_.LineDisplayConnected()) set(c_.window.status.externTableColour, kBlack);
  else if (c_.window.status.externTableColour == kBlack) set(c_.window.status.externTableColour, kBlue);
  else if (parts_.TakeLineDisplayPacket()) set(c_.window.status.externTableColour, Toggle(c_.window.status.externTableColour, kBlue, kYellow));
}

void ClockWork::RefreshTabCaptions() {
  // No captions are built before the first counted second, in IrDA mode, without tabs, or without
  // the first group.
  if (runningSeconds_ == 0 || c_.config.IrdaMode() || c_.window.tabs.empty() || !parts_.Grupa(0)) return;
  int sum = 0;
  // Tab 0 is the all-groups tab, and tab t shows group FirstGroup + t - 1 (for example, FirstGroup
  // 5 and tab 2 give group 6). Tabs beyond GroupsCount keep their old captions.
  for (int t = 1; t < static_cast<int>(c_.window.tabs.size()) && t <= c_.config.GroupsCount; ++t) {
    TGroupTab& tab = c_.window.tabs[t];
    const int g = c_.config.FirstGroup + t - 1;
    int count = 0;
    if (tab.view)
      for (int s = 0; s < kVehicleSlots; ++s)
        if (const TKBX3000* v = tab.view->Vehicle(s); v && v->ParamCopy().inRange) ++count;
    tab.inRange = count;
    sum += count;
    std::string caption = c_.jezyk.Text(text::kGroupAbbreviation) + std::to_string(g);
    if (c_.config.FileGroup[t]) caption += "*";
    caption += "(" + std::to_string(count) + ")";
    if (!c_.config.NameGroup[t].empty()) caption += "-" + c_.config.NameGroup[t];
    tab.caption = std::move(caption);
  }
  // The all-groups tab shows the sum of in-range vehicles over the group tabs.
  c_.window.tabs[0].inRange = sum;
  c_.window.tabs[0].caption = c_.jezyk.Text(text::kAllGroups) + " (" + std::to_string(sum) + ")";
}

void ClockWork::Tick() {
  const bool first = firstTick_;
  RefreshMoment();
  // On the first tick lastTick_ equals now_, so the seconds match and no second is counted yet.
  if (first) {
    firstTick_ = false;
    lastTick_ = startMoment_ = now_.moment;
  }
  const TCurrentMoment last = Decompose(lastTick_);
  RefreshIndicators();
  RefreshTabCaptions();
  if (now_.second != last.second) OncePerSecond(last);
  lastTick_ = now_.moment;
}

void ClockWork::OncePerSecond(const TCurrentMoment& last) {
  ++runningSeconds_;
  c_.window.status.text[2] = NowText();
  c_.window.status.text[3] = DaysClock(OsUptimeSeconds());
  c_.window.status.text[4] = DaysClock(static_cast<long>(runningSeconds_));
  for (int i = 2; i <= 4; ++i) c_.window.status.width[i] = PanelWidth(c_.window.status.text[i]);

  // Within a day the temporary folder is passed once an hour, at the minute and second of the
  // start moment.
  if (SameDay(now_, last)) {
    const TCurrentMoment start = Decompose(startMoment_);
    if (now_.minute == start.minute && now_.second == start.second) parts_.PassTempFolder();
  } else {
    // On a day change the closing entry is written first, then the old file is closed and a new
    // one opened. A failing close is swallowed so that the new file still opens.
    c_.log.QueueAndWrite(c_.jezyk.Text(text::kEndOfDayLogFileChange), log_kind::kDayFile, 0, false);
    try {
      c_.log.CloseDayFile();
    } catch (const std::exception&) {
    }
    c_.log.OpenDayFile(DayFileReason::kMidnight, false, c_.config.IniPath());
  }

  // The jump is compared in seconds of the day, whichever way it goes. For example, 10:00:08 after
  // 10:00:01 gives 7, which is logged but stays below the port reset at 30.
  const int jump = std::abs(SecondOfDay(now_) - SecondOfDay(last));
  if (jump > 5)
    c_.log.QueueNoPort(c_.jezyk.Text(text::kClockJump) + " " + MomentText(lastTick_) + "->" + NowText(),
                     log_kind::kErrorEvent, true);
  if (jump > 30) parts_.PortResetTimerTimer();

  if (now_.minute != last.minute) {
    // Because the countdown starts at 1 and is set back to 1, CheckThreads runs on every second
    // minute change.
    if (minuteCountdown_ != 0) {
      --minuteCountdown_;
    } else {
      minuteCountdown_ = 1;
      parts_.CheckThreads();
    }
    KeepSynchroniserRunning();
    if (c_.config.ExternTableEnable) KeepMatrixLinkRunning();
  }
}

void ClockWork::KeepSynchroniserRunning() {
  const std::filesystem::path program = FindProgram(kSynchroniser, c_.depot);
  // The program is started only when it is found and not already running. closeItem is cleared
  // after a successful start, and also when nothing needs starting.
  if (!program.empty() && !c_.companions.Running(kSynchroniser, c_.depot)) {
    c_.log.QueueNoPort(fmt::format("{}: '{}'", c_.jezyk.Text(text::kStartingProgram), program.string()),
                     log_kind::kErrorEvent, false);
    const SpawnResult r = c_.companions.Start(kSynchroniser, program, {"-s", "-h"}, c_.depot);
    if (r) c_.window.closeItem = false;
    else
      c_.log.QueueNoPort(fmt::format("{}'{}': {}", c_.jezyk.Text(text::kError), program.string(), r.error),
                       log_kind::kErrorEvent, false);
  } else if (c_.window.closeItem) {
    c_.window.closeItem = false;
  }
}

void ClockWork::KeepMatrixLinkRunning() {
  const std::filesystem::path program = c_.depot / kMatrixLink / kMatrixLink;
  std::error_code ec;
  // A missing program, or an error while checking for it, skips the start without a log entry.
  if (!std::filesystem::exists(program, ec) || c_.companions.Running(kMatrixLink, c_.depot)) return;
  c_.log.QueueNoPort(fmt::format("{}: '{}'", c_.jezyk.Text(text::kStartingProgram), "MatrixLink"), log_kind::kErrorEvent,
                   false);
  const SpawnResult r = c_.companions.Start(kMatrixLink, program, {"/PC", "-s", "-h"}, c_.depot);
  if (!r)
    c_.log.QueueNoPort(fmt::format("{}'{}': {}", c_.jezyk.Text(text::kError), "MatrixLink", r.error), log_kind::kErrorEvent,
                     false);
}

void ClockWork::ScheduledReports() {
  if (parts_.ServiceMode() || c_.config.IrdaMode()) return;
  // Seconds are left out, and RaportTime entries are compared by whole minutes. An entry of 0 is
  // skipped, and only the first matching entry starts a report.
  const int now = now_.hour * 3600 + now_.minute * 60;
  for (int time : c_.config.RaportTime) {
    if (time == 0 || time / 60 != now / 60) continue;
    ++reportStarts_;
    parts_.RunReportCommand();
    return;
  }
}

void ClockWork::DailyThreadRequest() {
  // The date is encoded as year * 10000 + month * 100 + day, so the request goes out once per
  // calendar day.
  const int today = now_.year * 10000 + now_.month * 100 + now_.day;
  if (today == lastThreadRequestDay_) return;
  lastThreadRequestDay_ = today;
  parts_.RequestDayTypeEverywhere();
}

void ClockWork::MinuteTick() {
  parts_.SetMinuteInterval();
  RefreshMoment();
  const bool tempOk = parts_.TestTempFolder();
  if (tempOk && c_.config.EnableImportRpr) parts_.ImportFolder(c_.config.PathFolderImportRpr);

  // The post-increment compares the old value, so the configuration is saved on the 31st minute
  // tick and on every 31st after it.
  if (saveCounter_++ > 29) {
    saveCounter_ = 0;
    parts_.SaveConfiguration();
  }
  // With TimeSaveDataVehicle = 5, changed vehicles are saved on the 6th tick and then on every
  // 6th.
  if (vehicleSaveCounter_++ >= c_.config.TimeSaveDataVehicle) {
    vehicleSaveCounter_ = 0;
    parts_.SaveChangedVehicles();
  }
  ScheduledReports();

  const std::chrono::year_month_day today{std::chrono::year(now_.year), std::chrono::month(static_cast<unsigned>(now_.month)),
                                          std::chrono::day(static_cast<unsigned>(now_.day))};
  const int hm = now_.hour * 60 + now_.minute;
  // ResetTime is in seconds but is compared at minute precision with hm. The reset needs to be
  // enabled and not yet recorded for today.
  if (c_.config.ResetEnabled != 0 && today != c_.config.LastResetDate && hm == c_.config.ResetTime / 60)
    parts_.DailyReset();
  DailyThreadRequest();
}


}  // namespace vkt
