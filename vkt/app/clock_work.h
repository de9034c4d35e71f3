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
  // The parts the ticks act on; the server's root implements it.
  class Parts {
   public:
    virtual TGrupa* Grupa(int position) const = 0;  // mGrupy
    virtual bool ServiceMode() const = 0;
    // Status indicators: a packet arrived since the last look (taken), the line display's link.
    virtual bool TakeTerminalPacket() = 0;
    virtual bool TakeLocationPacket() = 0;
    virtual bool TakeLineDisplayPacket() = 0;
    virtual bool LineDisplayConnected() const = 0;
    virtual void CheckThreads() = 0;
    virtual void PortResetTimerTimer() = 0;   // the port reset request
    virtual void RequestDayTypeEverywhere() = 0;  // every running thread is asked for a new day type
    virtual void SetMinuteInterval() = 0;     // the minute tick's own timer to 60 s
    virtual bool TestTempFolder() = 0;        // the temporary report folder works
    virtual void PassTempFolder() = 0;        // import what waits in it
    virtual void ImportFolder(const std::string& folder) = 0;
    virtual void SaveConfiguration() = 0;
    virtual void SaveChangedVehicles() = 0;
    virtual void RunReportCommand() = 0;      // the report button's command
    virtual void DailyReset() = 0;

   protected:
    ~Parts() = default;
  };

  ClockWork(Context context, Parts& parts) : c_(std::move(context)), parts_(parts) {}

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
  Parts& parts_;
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
