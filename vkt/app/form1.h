// TForm1: the depot server's composition root. It builds every part in start-up order (the
// window's creation), owns them, runs the supervision's timers on its main loop and stops the
// parts in a fixed order at the end. What the window shows is its WindowState; workers hand
// work to the main loop through WorkerSync; the end and the restart are a ShutdownSequence. The
// console draws what it holds and sends its commands through RunOnMainLoop.
// The clock work of the timers is a ClockWork, the transmission threads and their supervision a
// ThreadSupervision.
// Main thread only (the thread of Run), except: RunOnMainLoop, RequestConfirmedClose,
// Transmisja and the atomic flags (any thread); the transmission threads reach it only through
// their context.
// Large because: it builds, wires and stops every part (the start-up steps, file sets, reports and
// services are in form1*.cpp) and gives the console its way to each; the clock work and the
// thread supervision are classes of their own.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/main_loop.h"
#include "vkt/app/clock_work.h"
#include "vkt/app/companions.h"
#include "vkt/app/shutdown_sequence.h"
#include "vkt/app/thread_supervision.h"
#include "vkt/app/window_work_orders.h"
#include "vkt/app/worker_sync.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/fleet/file_set_copies.h"
#include "vkt/fleet/records.h"
#include "vkt/link/transmission_context.h"
#include "vkt/link/info.h"
#include "vkt/ui/window_state.h"

namespace vkt {

class transm;
class TMasterTrans;
class TLookNewFile;
class TGrupa;
class TKBX3000;
class TPliki;
class FleetRegister;
class ReportArchive;
class HistoryStore;
class AntennaEventLists;
class LocationService;
class TerminalService;
class LED_Matrix;
class LineDisplayFleet;
class PidFile;
class TempReportFolder;
class ReportImport;
struct RegisterContext;

class TForm1 : private ClockWork::Parts {
 public:
  static constexpr int kPorts = 8;

  struct Options {
    std::filesystem::path depot;  // the program folder
    std::string version;          // "2.0.0.1"
    const Clock* clock = nullptr; // the system clock when null
    TransmTimings timings;        // tests shorten the threads' waits
    int startupPauseMs = 1000;    // before the master transmission starts
    int lookNewFilePassMs = 10;
    int lookNewFileStartupStepMs = 1000;
    bool startServices = true;    // the TCP services (tests without free ports switch them off)
    bool startTimers = true;      // tests drive the handlers themselves
    bool startMaster = true;      // without it no thread gets a turn (a test's hung threads)
    bool raisePriority = true;
  };

  explicit TForm1(Options options);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Builds the server in start-up order (the window's creation) and adds the timers.
  void FormCreate();
  // Runs the main loop until the window closes; SIGTERM and SIGINT close it confirmed.
  // Returns the exit status.
  int Run();

  // ---- closing and restarting
  // Any close of the window: confirmed → orderly shutdown and end; else the confirmation.
  void FormClose();
  // The close button SpeedButton2: always asks first.
  void SpeedButton2Click();
  // A close that needs no confirmation (SIGTERM, SIGINT, the console's own close); any thread.
  void RequestConfirmedClose();
  // The orderly shutdown; runs once.
  void Shutdown();
  // The daily reset: saves LastResetDate and starts the restart countdown.
  void DailyReset() override;
  // The restart of the computer through [Reset] RebootCommand.
  void RestartComputer();
  bool Closed() const { return closed_; }

  // ---- timers (public so that tests can drive them with an injected clock)
  void ZapisLoguTimer();
  void TSekundnikTimer() { clockWork_.Tick(); }
  void MinutnikTimer() { clockWork_.MinuteTick(); }
  void InfoPortClockTimer();
  void PortResetTimerTimer() override;
  void SerwisTimerTimer();
  void CheckThreads() override;
  void FindNewFileButtonClick();
  // What the window's commands ask of the work orders and the new-file watcher.
  WorkOrderControls& WorkOrders() { return workOrders_; }
  // The service password dialog was opened: the service timer counts its 10 minutes anew.
  void StartServiceTimer();

  // ---- what the console reads
  TKonfiguracja& Konfiguracja() { return config_; }
  TJezyk& Jezyk() { return jezyk_; }
  TEventLog& Log() { return log_; }
  TLogLists& LogLists() { return log_.Lists(); }
  MainLoop& Loop() { return loop_; }
  const Clock& clock() const { return *clock_; }
  const std::filesystem::path& ProgramFolder() const { return depot_; }
  const std::string& Title() const { return window_.title; }
  const std::string& Caption() const { return window_.caption; }

  // A port panel; while no console watches the lamps, its status and progress are brought up to
  // date first.
  TPortInfo& PortInfo(int slot);
  std::array<TPortInfo, kPorts>& PortInfos() { return panels_; }
  // The lamp timer (InfoPortClock) runs only while a console watches the panels: nothing else
  // shows the lamps, and its 30 ms would wake an idle server for nothing.
  void WatchPortPanels(bool watched);
  int BottomPanelHeight() const { return bottomPanelHeight_; }
  bool PortPanelVisible(int slot) const { return panelVisible_[slot]; }
  // The thread of a slot, or null when the slot is empty. The caller shares its ownership: a
  // thread replaced meanwhile stays alive until its last holder lets go.
  std::shared_ptr<transm> Transmisja(int slot) const { return threads_.Thread(slot); }
  TMasterTrans* MasterTrans() const { return master_.get(); }
  TLookNewFile* LookNewFile() const { return lookNewFile_.get(); }
  LED_Matrix* LedMatrix() const { return ledMatrix_.get(); }
  LocationService* Location() const { return location_.get(); }
  TerminalService* Terminal() const { return terminal_.get(); }

  const std::vector<TGroupTab>& GroupTabs() const { return window_.tabs; }
  std::vector<TGroupTab>& GroupTabs() { return window_.tabs; }
  int SelectedTab() const { return window_.selectedTab; }
  void SelectTab(int tab) { window_.SelectTab(tab); }
  // mGrupy: position 0 the all-groups view.
  TGrupa* Grupa(int position) const override;
  FleetRegister* Register() const { return register_.get(); }
  RegisterContext& Rejestr() { return *reg_; }
  ReportArchive* Archive() const { return archive_.get(); }
  HistoryStore* History() const { return history_.get(); }
  TransmissionContext* TransmissionCtx() const { return ctx_.get(); }
  // The report import (the operator's import of chosen files) and the temporary report folder.
  ReportImport* Import() const { return reportImport_.get(); }
  TempReportFolder* TempReports() const { return tempReports_.get(); }

  TKBX3000* SelectedVehicle() const { return selected_.load(); }
  void SetSelectedVehicle(TKBX3000* vehicle) { selected_.store(vehicle); }

  TStatusBar& StatusBar() { return window_.status; }
  TOKRightDlg& OKRightDlg() { return window_.okRight; }
  const TCurrentMoment& Now() const { return clockWork_.Now(); }
  int64_t RunningSeconds() const { return clockWork_.RunningSeconds(); }
  std::string NowText() const { return clockWork_.NowText(); }

  bool ServiceMode() const override;
  void SetServiceMode(bool on);
  bool CloseConfirmed() const { return closeConfirmed_.load(); }
  bool LocationUsed() const;
  bool IrdaMode() const { return config_.IrdaMode(); }
  // The window's system menu still has its Close item.
  bool CloseItem() const { return window_.closeItem; }
  bool WindowEnabled() const { return window_.enabled; }
  bool ServiceButtonEnabled() const { return window_.serviceButtonEnabled; }
  CompanionPrograms& Companions() { return companions_; }
  bool ServiceTimerEnabled() const;

  // Runs a command on the main loop and waits for it (at once when called on the loop thread);
  // false when the loop has ended.
  bool RunOnMainLoop(const std::function<void()>& command);
  // Posts a command to the main loop without waiting.
  void PostToMainLoop(std::function<void()> command);

  // Hooks of the report import (temporary folder test, hourly pass, import folder), set at
  // start-up to the server's own; empty hooks do nothing and the test counts as passed.
  struct ImportHooks {
    std::function<bool()> tempFolderTest;
    std::function<void()> tempFolderPass;
    std::function<void(const std::string& folder)> importFolder;
  };
  void SetImportHooks(ImportHooks hooks) { import_ = std::move(hooks); }
  // The report button's command (download the reports of all vehicles); set by the console.
  void SetReportCommand(std::function<void()> command) { reportCommand_ = std::move(command); }
  // Leaving service mode (the service command with the service mode on); set by the console.
  void SetServiceCommand(std::function<void()> command) { serviceCommand_ = std::move(command); }

  // Counters the tests read.
  int PortResetRequests() const { return portResetRequests_; }
  int ReportStarts() const { return clockWork_.ReportStarts(); }
  int ConfigSaves() const { return configSaves_; }
  int ThreadReplacements() const { return threads_.Replacements(); }

 private:
  // start-up steps (form1.cpp)
  void CreateMutexes();
  void LoadConfiguration();
  void CreatePortPanels();
  void CreateRegister();
  std::shared_ptr<transm> NewTransmission(int slot);
  void CreateWatcher();
  void CreateGroupTabs();
  void EnterIrdaServiceMode();
  void AddTimers();
  void RaisePriority();
  // Removes what replaces cut short by a crash left: the settings', the password's, the register's.
  void RemoveUnfinishedReplaces();
  void StopWorkers();
  void OKRightTimer();
  // file sets (form1_sets.cpp)
  TPliki* SlotZeroPliki() const;
  bool RefreshSlotSets(int slot, bool regenerateMp3);
  FileSetCopies SlotZeroSets() const;
  bool RunUstalToDo();
  // the temporary report folder and the import (form1_reports.cpp)
  void CreateReportImport();
  // the network services and the line display link (form1_services.cpp)
  void StartLocationServers();
  void StopServices();
  void CreateLineDisplayFleet();
  void CreateLineDisplayThread();
  bool TakeTerminalPacket() override;
  bool TakeLocationPacket() override;
  bool LineDisplayConnected() const override;
  bool TakeLineDisplayPacket() override;
  // what the clock work asks of the parts (supervision.cpp)
  void RequestDayTypeEverywhere() override;
  void SetMinuteInterval() override;
  bool TestTempFolder() override;
  void PassTempFolder() override;
  void ImportFolder(const std::string& folder) override;
  void SaveConfiguration() override;
  void SaveChangedVehicles() override;
  void RunReportCommand() override;
  int SlotsToServe() const { return IrdaMode() ? 1 : kPorts; }

  Options options_;
  std::filesystem::path depot_;
  const Clock* clock_;
  TKonfiguracja config_;
  TJezyk jezyk_;
  TEventLog log_;
  MainLoop loop_;
  // Workers' synchronised calls: given up when the main thread stops or replaces threads.
  WorkerSync sync_{loop_};

  std::array<TPortInfo, kPorts> panels_{};
  std::array<bool, kPorts> panelVisible_{};
  int bottomPanelHeight_ = 0;
  bool panelsWatched_ = false;

  std::unique_ptr<RegisterContext> reg_;
  std::unique_ptr<ReportArchive> archive_;
  std::unique_ptr<HistoryStore> history_;  // outlives the threads that write to it
  std::unique_ptr<AntennaEventLists> antenna_;
  std::unique_ptr<FleetRegister> register_;
  std::unique_ptr<TPliki> mainSets_;
  std::unique_ptr<TempReportFolder> tempReports_;
  std::unique_ptr<ReportImport> reportImport_;  // the window's own scan, when slot 0 lends none
  std::unique_ptr<TransmissionContext> ctx_;
  ThreadSupervision threads_;
  std::unique_ptr<TMasterTrans> master_;
  std::unique_ptr<TLookNewFile> lookNewFile_;
  std::unique_ptr<LocationService> location_;
  std::unique_ptr<TerminalService> terminal_;
  std::unique_ptr<LineDisplayFleet> ledFleet_;
  std::unique_ptr<LED_Matrix> ledMatrix_;

  std::atomic<TKBX3000*> selected_{nullptr};
  WindowState window_;
  WindowWorkOrders workOrders_{*this};
  ImportHooks import_;
  std::function<void()> reportCommand_;
  std::function<void()> serviceCommand_;

  MainLoop::TimerId zapisLogu_ = 0, sekundnik_ = 0, minutnik_ = 0, infoPortClock_ = 0,
                    portResetTimer_ = 0, serwisTimer_ = 0, okRightTimer_ = 0;

  std::atomic<bool> startupDone_{false};
  CompanionPrograms companions_;
  ShutdownSequence shutdown_;
  ClockWork clockWork_;
  std::atomic<bool> closeConfirmed_{false};
  bool closed_ = false;
  bool created_ = false;
  int portResetRequests_ = 0;
  int configSaves_ = 0;
};

}  // namespace vkt
