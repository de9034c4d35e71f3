/*
 * Implements the server's life on its main thread: the constructor wires the parts, FormCreate
 * builds them in a fixed start-up order, Run drives the main loop, and the closing, shutdown and
 * daily restart paths follow. Run blocks SIGTERM and SIGINT, starts a watcher thread that turns
 * either signal into a confirmed close posted to the loop, then calls FormCreate and runs the loop
 * until FormClose quits it. A close either asks first through the OK-right dialog or, once
 * confirmed, runs the ShutdownSequence and ends the loop. The flags created_, closed_ and
 * closeConfirmed_ decide which path a call takes, and startupDone_ lets the transmission threads
 * begin work only after FormCreate's last step.
 */
#include "vkt/app/form1.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "common/ini.h"
#include "common/launcher.h"
#include "common/named_mutex.h"
#include "common/stray_temporaries.h"
#include "common/system_info.h"
#include "common/text.h"
#include "vkt/core/day_log_header.h"
#include "vkt/core/texts.h"
#include "vkt/fleet/work_orders.h"
#include "vkt/depot/file_kinds.h"
#include "vkt/depot/pliki.h"
#include "vkt/depot/history_store.h"
#include "vkt/depot/report_archive.h"
#include "vkt/fleet/antenna_events.h"
#include "vkt/fleet/fleet_register.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/fleet/looknewfile.h"
#include "vkt/fleet/register_context.h"
#include "vkt/link/mastertrans.h"
#include "vkt/link/tran.h"
#include "vkt/net/ledmatrix.h"
#include "vkt/net/line_display_fleet.h"
#include "vkt/net/location_service.h"
#include "vkt/net/terminal_service.h"
#include "vkt/report/report_import.h"
#include "vkt/report/temp_folder_pass.h"

namespace vkt {

namespace {

// The named mutexes are made once by CreateMutexes, early in FormCreate and before the register
// and the transmission threads that take them exist.
constexpr std::string_view kNamedMutexes[] = {kMutexLogQueue,    kMutexAntennaWrite, kMutexAntennaRead,
                                              kMutexBlackBox,    kMutexReportStore,  kMutexRegisterUpdate,
                                              kMutexInRangeList, kMutexTerminal};

// Blocks SIGTERM and SIGINT in this thread and in every thread started after it, so that only
// the watcher in Run takes them.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // The set is returned so that the watcher in Run waits on exactly these signals with
  // sigtimedwait; while they are blocked they stay pending instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

}  // namespace

// The members must be initialised in their declaration order: depot_ is read by config_, and
// *clock_ by threads_ and clockWork_. depot_ is made absolute against the working directory at
// construction, so every path built from it stays fixed afterwards.
TForm1::TForm1(Options options)
    : options_(std::move(options)),
      depot_(std::filesystem::absolute(options_.depot)),
      clock_(options_.clock ? options_.clock : &SystemClock::Instance()),
      config_(depot_ / "vkt.ini", options_.version),
      threads_({log_, *clock_, sync_, [this](int slot) { return NewTransmission(slot); }, [this] { return NowText(); }}),
      shutdown_({log_, jezyk_, config_, depot_, companions_, sync_, [this] { return NowText(); }}),
      clockWork_({config_, jezyk_, log_, *clock_, depot_, window_, companions_}, *this) {}

// The workers are stopped first, so that no thread is still running while the members it uses are
// destroyed. The log's writer switch is cleared last because its callback turns a timer of loop_
// on and off.
TForm1::~TForm1() {
  // A model that never ran its shutdown still stops its threads before its members go.
  StopWorkers();
  lookNewFile_.reset();
  master_.reset();
  for (int i = 0; i < kPorts; ++i) threads_.TakeSlot(i);
  ledMatrix_.reset();
  StopServices();
  log_.SetWriterSwitch({});
}


TPortInfo& TForm1::PortInfo(int slot) {
  // While a console watches, the 30 ms lamp timer already keeps the panels current, so the refresh
  // here runs only when it is off.
  if (!panelsWatched_) panels_[slot].RefreshStatusAndProgress();
  return panels_[slot];
}

void TForm1::WatchPortPanels(bool watched) {
  // Nothing changes when the state is the same or when the timers are off, as in tests that drive
  // the handlers themselves.
  if (watched == panelsWatched_ || !options_.startTimers) return;
  panelsWatched_ = watched;
  if (!watched) {
    loop_.Disable(infoPortClock_);
    return;
  }
  InfoPortClockTimer();  // the tick the timer missed, so the first view is current
  loop_.Enable(infoPortClock_);
}

// Null until CreateRegister has built the register.
TGrupa* TForm1::Grupa(int position) const { return register_ ? register_->Group(position) : nullptr; }

// Before the register context exists, service mode reads as off and setting it does nothing.
bool TForm1::ServiceMode() const { return reg_ && reg_->serviceMode.load(); }
void TForm1::SetServiceMode(bool on) {
  if (reg_) reg_->serviceMode.store(on);
}
// serwisTimer_ is 0 until AddTimers has run, so this is false before then.
bool TForm1::ServiceTimerEnabled() const { return serwisTimer_ && loop_.IsEnabled(serwisTimer_); }

bool TForm1::RunOnMainLoop(const std::function<void()>& command) { return loop_.Synchronize(command); }
void TForm1::PostToMainLoop(std::function<void()> command) { loop_.Post(std::move(command)); }

// ---- start-up

void TForm1::CreateMutexes() {
  // Only the creation matters here; the mutexes returned are not kept.
  for (auto name : kNamedMutexes) GetNamedMutex(name);
}

void TForm1::LoadConfiguration() {
  // The sink and the text source are set before Load, so that any messages Load produces reach the
  // log. If Load throws, the error is logged and start-up continues with whatever the
  // configuration holds.
  config_.SetLogSink([this](const std::string& text, int kind) { log_.QueueNoPort(text, kind, false); });
  config_.SetTextSource([this](int n) { return jezyk_.Text(n); });
  try {
    config_.Load();
  } catch (const std::exception& e) {
    // The message box "blad" / "konfig create" of a window goes to the log, and from its error
    // list to standard error.
    log_.QueueNoPort(std::string("konfig create: blad ") + e.what(), log_kind::kErrorEvent, false);
  }
}

// The panels stand two to a row, and the bottom area is as tall as the row of the last visible
// panel. For example, IloscPortLCD 3 makes panel 2 the last visible one, giving (2/2)*35+35 = 70;
// a value of 8 gives 3*35+35 = 140; 0 gives 0.
void TForm1::CreatePortPanels() {
  constexpr int kPanelHeight = 35;
  bottomPanelHeight_ = 0;
  for (int i = 0; i < kPorts; ++i) {
    TPortInfo& panel = panels_[i];
    panel.height = kPanelHeight;
    panel.title = "<" + config_.PortName[i] + ">";
    panelVisible_[i] = i < config_.IloscPortLCD;
    if (panelVisible_[i]) bottomPanelHeight_ = (i / 2) * kPanelHeight + kPanelHeight;
  }
}

// The order is fixed: the context, then the archive and the transmission context that takes both,
// then the history, which is started and attached before the register that uses it is built.
// antenna_ has to exist before this runs, or the context gets null.
void TForm1::CreateRegister() {
  reg_ = std::make_unique<RegisterContext>(config_, log_, jezyk_);
  reg_->clock = clock_;
  const FileKindNames names = LoadFileKindNames([this](int n) { return jezyk_.Text(n); });
  for (int k = 0; k < kFileKindCount; ++k) {
    reg_->kinds[k].shortName = names.shortName[k];
    reg_->kinds[k].writeAutomatically = FileKinds()[k].writeAutomatically;
    reg_->kinds[k].eraseOnNewVehicle = FileKinds()[k].eraseOnNewVehicle;
  }
  reg_->antenna = antenna_.get();
  // Ports are numbered from 1 and slots from 0, so port 3 is checked on slot 2.
  reg_->portWorking = [this](int port) {
    const auto t = Transmisja(port - 1);
    return t && t->PortOpen();
  };
  DepotContext depot{depot_, &config_, &log_, &jezyk_, clock_};
  archive_ = std::make_unique<ReportArchive>(depot);
  ctx_ = std::make_unique<TransmissionContext>(config_, log_, jezyk_, *reg_, *archive_, depot);
  ctx_->timings = options_.timings;
  // Takes the calling thread's stop token where the context passes one.
  ctx_->synchronize = [this](const std::function<void()>& task, auto... stop) { sync_.Call(task, stop...); };
  ctx_->startupDone = [this] { return startupDone_.load(); };
  HistoryStore::Options history;
  history.file = depot_ / "Data" / "history.sqlite";
  history.days = config_.HistoryDays;
  history.clock = clock_;
  history.log = [this](const std::string& text) { log_.QueueNoPort(text, log_kind::kErrorEvent, true); };
  history_ = std::make_unique<HistoryStore>(std::move(history));
  history_->Start();
  reg_->history = history_.get();
  register_ = std::make_unique<FleetRegister>(*reg_, depot_);
}

// Called by the thread supervision for each slot it fills. The thread is already started when it
// is returned.
std::shared_ptr<transm> TForm1::NewTransmission(int slot) {
  const int port = slot + 1;
  auto thread = std::make_shared<transm>(&panels_[slot], *ctx_, config_.PortCom[slot], port);
  thread->Start();
  return thread;
}

// Copies of slot zero's file sets; they stay empty when slot zero has no sets.
FileSetCopies TForm1::SlotZeroSets() const {
  FileSetCopies copies;
  const TPliki* pliki = SlotZeroPliki();
  if (!pliki) return copies;
  copies.general = pliki->General();
  copies.generalTest = pliki->GeneralTest();
  for (int p = 0; p < kGroupPositions; ++p) {
    copies.group[p] = pliki->Group(p);
    copies.groupTest[p] = pliki->GroupTest(p);
  }
  return copies;
}

bool TForm1::RunUstalToDo() {
  if (!register_) return false;
  // The copies are passed only when slot 0 has a thread; otherwise UstalToDo gets null.
  const bool slotZero = Transmisja(0) != nullptr;
  const FileSetCopies copies = SlotZeroSets();
  return UstalToDo(*reg_, register_->mGrupy, slotZero ? &copies : nullptr);
}

// The hooks run on the watcher's own thread. Anything that touches the register goes through sync_
// to the main loop.
void TForm1::CreateWatcher() {
  LookNewFileHooks hooks;
  hooks.running = [this](int slot) {
    const auto t = Transmisja(slot);
    return t && t->Running();
  };
  hooks.refresh = [this](int slot, bool regenerateMp3) { return RefreshSlotSets(slot, regenerateMp3); };
  hooks.fileSetReport = [this] {
    if (TPliki* p = SlotZeroPliki()) p->FileSetReport();
  };
  hooks.requestDayType = [this](int slot) {
    if (const auto t = Transmisja(slot)) t->RequestDayType();
  };
  hooks.ustalToDo = [this] {
    bool busy = true;
    // If the synchronised call is given up, for example while the workers are being drained, the
    // pass reports itself busy.
    if (!sync_.Call([&] { busy = RunUstalToDo(); })) return true;
    return busy;
  };
  hooks.irda = [this] { return IrdaMode(); };
  hooks.serviceMode = [this] { return ServiceMode(); };
  // An empty task sent through the main loop, so the watcher waits until the loop has reached it.
  hooks.processMessages = [this] { sync_.Call([] {}); };
  hooks.log = [this](const std::string& text, int port) { log_.Queue(text, log_kind::kEvent, port, true); };
  LookNewFileTimings timings;
  timings.passMs = options_.lookNewFilePassMs;
  timings.startupStepMs = options_.lookNewFileStartupStepMs;
  lookNewFile_ = std::make_unique<TLookNewFile>(std::move(hooks), *clock_, timings);
  lookNewFile_->Start();
}

// The register is started before its groups are read. Tab 0 is the all-groups view, and tab t
// shows group FirstGroup + t - 1; with FirstGroup 5, tab 2 is group 6, captioned with the
// abbreviation and 6, followed by "-name" or, when there is no name but FileGroup is set, "-INNE".
void TForm1::CreateGroupTabs() {
  register_->Start();
  for (int p = 0; p < kGroupPositions; ++p) ctx_->groups[p] = register_->Group(p);
  window_.tabs.clear();
  for (int t = 0; t <= config_.GroupsCount && t < kGroupPositions; ++t) {
    TGroupTab tab;
    tab.tag = t;
    tab.view = register_->Group(t);
    if (t == 0) {
      tab.caption = jezyk_.Text(text::kAllGroups);
    } else {
      const int g = config_.FirstGroup + t - 1;
      tab.group = g;
      tab.caption = jezyk_.Text(text::kGroupAbbreviation) + std::to_string(g);
      if (!config_.NameGroup[t].empty()) tab.caption += "-" + config_.NameGroup[t];
      else if (config_.FileGroup[t]) tab.caption += "-INNE";
      tab.tabVisible = config_.Group[t] != 0;
    }
    window_.tabs.push_back(std::move(tab));
  }
  window_.selectedTab = 0;
}

void TForm1::EnterIrdaServiceMode() {
  // Service mode is cleared on every start, and only IrDA mode turns it on for good, with the
  // 10-minute service timer off and the service button disabled.
  SetServiceMode(false);
  if (!IrdaMode()) return;
  // The infra-red vehicle was added to the all-groups view by the register's start.
  loop_.Disable(serwisTimer_);
  SetServiceMode(true);
  window_.serviceButtonEnabled = false;
}

void TForm1::RaisePriority() {
  if (!options_.raisePriority) return;
  // The nearest safe form of a real-time process with a time-critical main thread: the best
  // nice value this process may take. A refusal is logged once and ignored.
  if (::setpriority(PRIO_PROCESS, 0, -10) != 0)
    log_.QueueNoPort("Priorytet procesu nie zostal podniesiony", log_kind::kEvent, false);
}

void TForm1::RemoveUnfinishedReplaces() {
  // The settings, backup and password files share the folder of the ini file; register files match
  // GR*.bin in the group data folder.
  const std::filesystem::path folder = config_.IniPath().parent_path();
  for (const std::filesystem::path& file : {config_.IniPath(), config_.BackupPath(), config_.PasswordPath()})
    RemoveStrayTemporaries(folder, file.filename().string());
  RemoveStrayTemporaries(depot_ / TGrupa::kDataFolder, "GR*.bin");
}

void TForm1::AddTimers() {
  // The error handler is set before any timer is added, so a failing handler ends up in the log.
  // The lamp, service and OK-right timers start disabled; WatchPortPanels, the service dialog and
  // DailyReset turn them on.
  loop_.SetErrorHandler([this](const std::string& text) { log_.QueueNoPort(text, log_kind::kErrorEvent, true); });
  using std::chrono::milliseconds;
  const bool run = options_.startTimers;
  zapisLogu_ = loop_.AddTimer(milliseconds(50), [this] { ZapisLoguTimer(); }, run);
  // The writer sleeps while nothing is queued; the next entry starts its 50 ms anew.
  if (run) log_.SetWriterSwitch([this](bool on) { on ? loop_.Enable(zapisLogu_) : loop_.Disable(zapisLogu_); });
  sekundnik_ = loop_.AddTimer(milliseconds(300), [this] { TSekundnikTimer(); }, run);
  minutnik_ = loop_.AddTimer(milliseconds(6000), [this] { MinutnikTimer(); }, run);
  infoPortClock_ = loop_.AddTimer(milliseconds(30), [this] { InfoPortClockTimer(); }, false);
  // The port reset timer starts only when the configuration enables it.
  portResetTimer_ = loop_.AddTimer(milliseconds(config_.PortResetTimerInterval), [this] { PortResetTimerTimer(); },
                                   run && config_.PortResetTimerEnabled);
  serwisTimer_ = loop_.AddTimer(milliseconds(600000), [this] { SerwisTimerTimer(); }, false);
  okRightTimer_ = loop_.AddTimer(milliseconds(1000), [this] { OKRightTimer(); }, false);
}

void TForm1::FormCreate() {
  // Runs once. LoadConfiguration comes before every step that reads the configuration, such as the
  // antenna's CntRec, the language and the panels, and the threads are created only after
  // CreateRegister because NewTransmission needs ctx_.
  if (created_) return;
  created_ = true;
  RemoveUnfinishedReplaces();
  TSekundnikTimer();  // sets the decomposed moment; does nothing else on its first run
  CreateMutexes();
  window_.title = "VKT " + options_.version + " KBX-3x00P Zuzoduriro";
  log_.Attach(config_, jezyk_, depot_);
  log_.LoadAdminFile();
  LoadConfiguration();
  if (config_.VktKztNorden) window_.title += " konfiguracja KZT Norden";
  window_.caption = window_.title;
  log_.SetTitle(window_.title);
  antenna_ = std::make_unique<AntennaEventLists>(config_.CntRec, *clock_);
  AddTimers();
  StartLocationServers();
  jezyk_.Load(config_.Language, depot_ / "lng");
  CreatePortPanels();
  log_.SetHeaderSource({[] { return SystemLine(OsDescription(), OsUptimeSeconds()) + DriveLines(Drives()); },
                        [this] { return SerialLines(SerialPorts(ConfiguredSerialDevices(config_))); }});
  log_.OpenDayFile(DayFileReason::kStartUp, false, config_.IniPath());
  // With GroupsCount 0 set before the register and the tabs are built, IrDA mode gets only the
  // all-groups tab.
  if (IrdaMode()) config_.GroupsCount = 0;

  CreateRegister();
  CreateLineDisplayFleet();
  threads_.CreateThreads();
  if (options_.startupPauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.startupPauseMs));
  master_ = std::make_unique<TMasterTrans>(
      config_, log_, [this](int index) { return TurnOf(Transmisja(index)); },
      TMasterTrans::SteadyMs, &ctx_->turnBell);
  if (options_.startMaster) master_->Start();
  CreateWatcher();
  CreateGroupTabs();
  CreateReportImport();
  EnterIrdaServiceMode();

  // The first vehicle found in the all-groups view becomes the selected one; if the view is
  // missing, nothing is selected.
  for (int slot = 0; slot < kVehicleSlots && !selected_.load(); ++slot)
    if (TGrupa* all = Grupa(0)) selected_.store(all->Vehicle(slot));

  // The spare one-second timer (TSekundnik2) does nothing; it is not kept, so it wakes nobody.
  std::error_code ec;
  const std::filesystem::path raporty = depot_ / config_.Raporty;
  // The error_code forms keep a file-system failure from throwing. A failure is logged, and
  // start-up goes on without the folder.
  if (!std::filesystem::is_directory(raporty, ec) && !std::filesystem::create_directories(raporty, ec))
    log_.QueueNoPort(jezyk_.Text(text::kCannotCreateFolder) + raporty.string(), log_kind::kErrorEvent, false);
  if (import_.tempFolderPass) import_.tempFolderPass();
  window_.status.text[1] = OsDescription();
  // Panel 1 of the status bar is sized to fit the system description it shows.
  window_.status.width[1] = ClockWork::PanelWidth(window_.status.text[1]);
  if (!IrdaMode()) CreateLineDisplayThread();
  RaisePriority();
  startupDone_.store(true);  // the master password is in place: the threads may start work
}

// ---- running and closing

int TForm1::Run() {
  // The signals are blocked before the watcher and FormCreate's threads start, so that every
  // thread inherits the mask.
  const sigset_t signals = StopSignals();
  std::jthread watcher([this, signals](std::stop_token stop) {
    // The wait is 200 ms, so request_stop is noticed within 200 ms and the jthread can be joined
    // when it goes out of scope.
    const timespec pause{0, 200'000'000};
    while (!stop.stop_requested()) {
      if (sigtimedwait(&signals, nullptr, &pause) > 0) {
        RequestConfirmedClose();
        return;
      }
    }
  });
  FormCreate();
  loop_.Run();
  watcher.request_stop();
  // Always returns 0.
  if (!shutdown_.Done()) Shutdown();  // the loop ended some other way
  return 0;
}

void TForm1::RequestConfirmedClose() {
  // The close is posted rather than called, so FormClose runs on the main thread even when this is
  // called from the signal watcher or another thread.
  loop_.Post([this] {
    closeConfirmed_.store(true);
    FormClose();
  });
}

void TForm1::SpeedButton2Click() {
  // Clearing the flag makes FormClose ask for confirmation, even after an earlier confirmed
  // request.
  closeConfirmed_.store(false);
  FormClose();
}

void TForm1::FormClose() {
  // After a confirmed close, any further calls do nothing. The window is disabled while the close
  // is in progress.
  if (closed_) return;
  window_.enabled = false;
  if (closeConfirmed_.load()) {
    Shutdown();
    closed_ = true;
    loop_.Quit();
    return;
  }
  // The same dialog carries the restart countdown, so its timer is stopped before the question is
  // put. Answering yes sets the flag and comes back here to run the confirmed path.
  loop_.Disable(okRightTimer_);
  window_.okRight.ShowCloseQuestion(jezyk_.Text(text::kCloseProgramQuestion),
                             LocationUsed() ? jezyk_.Text(text::kLocationServiceInUse) : std::string(), [this] {
                               closeConfirmed_.store(true);
                               FormClose();
                             });
  window_.enabled = true;
}

void TForm1::StopWorkers() {
  // Draining comes first: it releases workers that are blocked in synchronised calls, so that
  // stopping the watcher, the master and the threads does not wait on the main loop.
  sync_.BeginDrain();
  if (lookNewFile_) lookNewFile_->Stop();
  if (master_) master_->Stop();
  threads_.StopAll();
  if (ledMatrix_) {
    ledMatrix_->Terminate();
    ledMatrix_->WaitFor();
  }
}

void TForm1::Shutdown() {
  // Runs once; both Run and FormClose call it. The moment is brought up to date before the
  // sequence uses it.
  if (shutdown_.Done()) return;
  clockWork_.RefreshMoment();
  ShutdownSequence::Parts parts;
  parts.fleet = register_.get();
  parts.stopServices = [this] { StopServices(); };
  parts.endWatcher = [this] {
    if (lookNewFile_) lookNewFile_->Stop();
    lookNewFile_.reset();
  };
  parts.master = master_.get();
  // In IrDA mode only slot 0 is served; otherwise all 8 are.
  parts.slotsToServe = SlotsToServe();
  parts.slots = kPorts;
  parts.stopSlot = [this](int slot) {
    if (const auto t = threads_.Thread(slot)) t->Stop();
  };
  parts.takeSlot = [this](int slot) { return threads_.TakeSlot(slot); };
  parts.ledMatrix = ledMatrix_.get();
  shutdown_.Run(parts);
}

// ---- daily reset and restart

void TForm1::DailyReset() {
  // The saved reset date is taken from the clock work's current moment. The countdown's end calls
  // RestartComputer, and the 1-second OK-right timer drives it.
  const TCurrentMoment& now = clockWork_.Now();
  config_.LastResetDate = std::chrono::year_month_day(std::chrono::year(now.year),
                                                      std::chrono::month(static_cast<unsigned>(now.month)),
                                                      std::chrono::day(static_cast<unsigned>(now.day)));
  config_.Save(false);
  ++configSaves_;
  window_.okRight.ShowRestartCountdown([this] { RestartComputer(); });
  loop_.Enable(okRightTimer_);
}

void TForm1::OKRightTimer() {
  // The timer switches itself off once the dialog's own countdown has stopped.
  if (!window_.okRight.timerEnabled) {
    loop_.Disable(okRightTimer_);
    return;
  }
  window_.okRight.Timer1Timer();
}

void TForm1::RestartComputer() {
  // Nothing happens unless the shutdown sequence accepts the restart. After that, the close goes
  // through FormClose as a confirmed one, which runs the shutdown.
  if (!shutdown_.RestartComputer()) return;
  closeConfirmed_.store(true);
  FormClose();
}

}  // namespace vkt
