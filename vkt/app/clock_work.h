// ClockWork: the server's clock work on the main loop. The 300 ms tick keeps the current moment,
// the status indicators, the status bar and the group tab captions, and once a second changes the
// day log at midnight, answers clock jumps, runs the thread check on every second minute change
// and keeps the companion programs running; the minute tick tests the temporary report folder,
// saves on schedule, starts the scheduled report download and the daily reset, and asks the
// threads for a new day type once a day. What it does to the parts goes through its context.
// Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "vkt/ui/window_state.h"

namespace vkt {

class Clock;
class CompanionPrograms;
class TEventLog;
class TGrupa;
class TJezyk;
class TKonfiguracja;

class ClockWork {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  struct Context {
    TKonfiguracja& config;
    TJezyk& jezyk;
    TEventLog& log;
    const Clock& clock;
    std::filesystem::path depot;
    WindowState& window;
    CompanionPrograms& companions;
  };
  // The parts the ticks act on; empty ones are left out.
  struct Hooks {
    std::function<TGrupa*(int position)> group;  // mGrupy
    std::function<bool()> serviceMode;
    // Status indicators: a packet arrived since the last look (taken), the line display's link.
    std::function<bool()> takeTerminalPacket, takeLocationPacket, takeLineDisplayPacket;
    std::function<bool()> lineDisplayConnected;
    std::function<void()> checkThreads;   // the thread check
    std::function<void()> portReset;      // the port reset request
    std::function<void()> dayTypeRequest; // every running thread is asked for a new day type
    std::function<void()> setMinuteInterval;  // the minute tick's own timer to 60 s
    std::function<bool()> tempFolderTest;     // the temporary report folder works
    std::function<void()> tempFolderPass;     // import what waits in it
    std::function<void(const std::string& folder)> importFolder;
    std::function<void()> saveConfiguration;
    std::function<void()> saveChangedVehicles;
    std::function<void()> reportCommand;  // the report button's command
    std::function<void()> dailyReset;
  };

  ClockWork(Context context, Hooks hooks) : c_(std::move(context)), h_(std::move(hooks)) {}

  // TSekundnik, every 300 ms; its first run only sets the current moment.
  void Tick();
  // Minutnik, first after 6 s, then every 60 s.
  void MinuteTick();
  // Takes the current moment from the clock.
  void RefreshMoment();

  const TCurrentMoment& Now() const { return now_; }
  std::string NowText() const;
  int64_t RunningSeconds() const { return runningSeconds_; }
  int ReportStarts() const { return reportStarts_; }
  // A status panel's width for its text.
  static int PanelWidth(const std::string& text);

 private:
  void RefreshIndicators();
  void RefreshTabCaptions();
  void OncePerSecond(const TCurrentMoment& last);
  void KeepSynchroniserRunning();
  void KeepMatrixLinkRunning();
  void ScheduledReports();
  void DailyThreadRequest();

  Context c_;
  Hooks h_;
  TCurrentMoment now_;
  TimePoint lastTick_{};
  TimePoint startMoment_{};
  bool firstTick_ = true;
  int64_t runningSeconds_ = 0;
  int minuteCountdown_ = 1;
  int saveCounter_ = 0;
  int vehicleSaveCounter_ = 0;
  int lastThreadRequestDay_ = 0;
  int reportStarts_ = 0;
};

}  // namespace vkt
