// The main window's clock work: the 300 ms tick with its once-a-second and once-a-minute parts,
// the minute tick, the port reset and service timers, and the replacement of hung threads.
#include <ctime>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "common/launcher.h"
#include "common/system_info.h"
#include "common/text.h"
#include "vkt/app/form1.h"
#include "vkt/core/texts.h"
#include "vkt/fleet/fleet_register.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/fleet/looknewfile.h"
#include "vkt/link/tran.h"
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
  return fmt::format("{:02}-{:02}:{:02}:{:02}", seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
}

uint32_t Toggle(uint32_t colour, uint32_t a, uint32_t b) { return colour == a ? b : a; }

}  // namespace

int TForm1::PanelWidth(const std::string& text) {
  constexpr int kCharWidth = 7;  // the status bar font's average width
  return static_cast<int>(text.size()) * kCharWidth + 25;
}

void TForm1::RefreshMoment() {
  now_ = Decompose(clock_->Now());
  log_.SetCurrentMoment(now_.moment);
}

void TForm1::ZapisLoguTimer() { log_.WritePending(); }

void TForm1::InfoPortClockTimer() {
  for (auto& panel : panels_) panel.Refresh();
}

void TForm1::RefreshIndicators() {
  auto set = [this](uint32_t& colour, uint32_t value) {
    if (colour == value) return;
    colour = value;
    ++window_.status.repaints;
  };
  if (TakeTerminalPacket()) set(window_.status.terminalColour, Toggle(window_.status.terminalColour, kFuchsia, kGreen));
  if (TakeLocationPacket()) set(window_.status.locationColour, Toggle(window_.status.locationColour, kRed, kLime));
  if (!LineDisplayConnected()) set(window_.status.externTableColour, kBlack);
  else if (window_.status.externTableColour == kBlack) set(window_.status.externTableColour, kBlue);
  else if (TakeLineDisplayPacket()) set(window_.status.externTableColour, Toggle(window_.status.externTableColour, kBlue, kYellow));
}

void TForm1::RefreshTabCaptions() {
  if (runningSeconds_ == 0 || IrdaMode() || window_.tabs.empty() || !Grupa(0)) return;
  int sum = 0;
  for (int t = 1; t < static_cast<int>(window_.tabs.size()) && t <= config_.GroupsCount; ++t) {
    TGroupTab& tab = window_.tabs[t];
    const int g = config_.FirstGroup + t - 1;
    int count = 0;
    if (tab.view)
      for (int s = 0; s < kVehicleSlots; ++s)
        if (const TKBX3000* v = tab.view->Vehicle(s); v && v->ParamCopy().inRange) ++count;
    tab.inRange = count;
    sum += count;
    std::string caption = jezyk_.Text(text::kGroupAbbreviation) + std::to_string(g);
    if (config_.FileGroup[t]) caption += "*";
    caption += "(" + std::to_string(count) + ")";
    if (!config_.NameGroup[t].empty()) caption += "-" + config_.NameGroup[t];
    tab.caption = std::move(caption);
  }
  window_.tabs[0].inRange = sum;
  window_.tabs[0].caption = jezyk_.Text(text::kAllGroups) + " (" + std::to_string(sum) + ")";
}

void TForm1::TSekundnikTimer() {
  const bool first = firstTick_;
  RefreshMoment();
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

void TForm1::OncePerSecond(const TCurrentMoment& last) {
  ++runningSeconds_;
  window_.status.text[2] = NowText();
  window_.status.text[3] = DaysClock(OsUptimeSeconds());
  window_.status.text[4] = DaysClock(static_cast<long>(runningSeconds_));
  for (int i = 2; i <= 4; ++i) window_.status.width[i] = PanelWidth(window_.status.text[i]);

  if (SameDay(now_, last)) {
    const TCurrentMoment start = Decompose(startMoment_);
    if (now_.minute == start.minute && now_.second == start.second && import_.tempFolderPass) import_.tempFolderPass();
  } else {
    log_.QueueAndWrite(jezyk_.Text(text::kEndOfDayLogFileChange), log_kind::kDayFile, 0, false);
    try {
      log_.CloseDayFile();
    } catch (const std::exception&) {
    }
    log_.OpenDayFile(DayFileReason::kMidnight, false, config_.IniPath());
  }

  const int jump = std::abs(SecondOfDay(now_) - SecondOfDay(last));
  if (jump > 5)
    log_.QueueNoPort(jezyk_.Text(text::kClockJump) + " " + MomentText(lastTick_) + "->" + NowText(),
                     log_kind::kErrorEvent, true);
  if (jump > 30) PortResetTimerTimer();

  if (now_.minute != last.minute) {
    if (minuteCountdown_ != 0) {
      --minuteCountdown_;
    } else {
      minuteCountdown_ = 1;
      CheckThreads();
    }
    KeepSynchroniserRunning();
    if (config_.ExternTableEnable) KeepMatrixLinkRunning();
  }
}

void TForm1::KeepSynchroniserRunning() {
  const std::filesystem::path program = FindProgram(kSynchroniser, depot_);
  if (!program.empty() && !companions_.Running(kSynchroniser, depot_)) {
    log_.QueueNoPort(fmt::format("{}: '{}'", jezyk_.Text(text::kStartingProgram), program.string()),
                     log_kind::kErrorEvent, false);
    const SpawnResult r = companions_.Start(kSynchroniser, program, {"-s", "-h"}, depot_);
    if (r) window_.closeItem = false;
    else
      log_.QueueNoPort(fmt::format("{}'{}': {}", jezyk_.Text(text::kError), program.string(), r.error),
                       log_kind::kErrorEvent, false);
  } else if (window_.closeItem) {
    window_.closeItem = false;
  }
}

void TForm1::KeepMatrixLinkRunning() {
  const std::filesystem::path program = depot_ / kMatrixLink / kMatrixLink;
  std::error_code ec;
  if (!std::filesystem::exists(program, ec) || companions_.Running(kMatrixLink, depot_)) return;
  log_.QueueNoPort(fmt::format("{}: '{}'", jezyk_.Text(text::kStartingProgram), "MatrixLink"), log_kind::kErrorEvent,
                   false);
  const SpawnResult r = companions_.Start(kMatrixLink, program, {"/PC", "-s", "-h"}, depot_);
  if (!r)
    log_.QueueNoPort(fmt::format("{}'{}': {}", jezyk_.Text(text::kError), "MatrixLink", r.error), log_kind::kErrorEvent,
                     false);
}

void TForm1::CheckThreads() { threads_.CheckThreads(now_.moment, SlotsToServe()); }

void TForm1::PortResetTimerTimer() {
  ++portResetRequests_;
  threads_.RequestReset(SlotsToServe());
}

void TForm1::SerwisTimerTimer() {
  if (!ServiceMode()) return;
  if (serviceCommand_) serviceCommand_();
  SetServiceMode(false);
}

void TForm1::StartServiceTimer() {
  loop_.SetInterval(serwisTimer_, std::chrono::milliseconds(600000));
  loop_.Enable(serwisTimer_);
}

void TForm1::FindNewFileButtonClick() {
  if (lookNewFile_) lookNewFile_->RequestScan();
}

void TForm1::ScheduledReports() {
  if (ServiceMode() || IrdaMode()) return;
  const int now = now_.hour * 3600 + now_.minute * 60;
  for (int time : config_.RaportTime) {
    if (time == 0 || time / 60 != now / 60) continue;
    ++reportStarts_;
    if (reportCommand_) reportCommand_();
    return;
  }
}

void TForm1::DailyThreadRequest() {
  const int today = now_.year * 10000 + now_.month * 100 + now_.day;
  if (today == lastThreadRequestDay_) return;
  lastThreadRequestDay_ = today;
  threads_.RequestDayType(SlotsToServe());
}

void TForm1::MinutnikTimer() {
  loop_.SetInterval(minutnik_, std::chrono::milliseconds(60000));
  RefreshMoment();
  const bool tempOk = import_.tempFolderTest ? import_.tempFolderTest() : true;
  if (ctx_) ctx_->tempFolderOk.store(tempOk);
  if (tempOk && config_.EnableImportRpr && import_.importFolder) import_.importFolder(config_.PathFolderImportRpr);

  if (saveCounter_++ > 29) {
    saveCounter_ = 0;
    config_.Save(false);
    ++configSaves_;
  }
  if (vehicleSaveCounter_++ >= config_.TimeSaveDataVehicle) {
    vehicleSaveCounter_ = 0;
    if (register_) register_->SaveIfChanged();
  }
  ScheduledReports();

  const std::chrono::year_month_day today{std::chrono::year(now_.year), std::chrono::month(static_cast<unsigned>(now_.month)),
                                          std::chrono::day(static_cast<unsigned>(now_.day))};
  const int hm = now_.hour * 60 + now_.minute;
  if (config_.ResetEnabled != 0 && today != config_.LastResetDate && hm == config_.ResetTime / 60) DailyReset();
  DailyThreadRequest();
}

}  // namespace vkt
