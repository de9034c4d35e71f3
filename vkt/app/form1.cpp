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
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

void Pause(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

TForm1::TForm1(Options options)
    : options_(std::move(options)),
      depot_(std::filesystem::absolute(options_.depot)),
      clock_(options_.clock ? options_.clock : &SystemClock::Instance()),
      config_(depot_ / "vkt.ini", options_.version) {}

TForm1::~TForm1() {
  // A model that never ran its shutdown still stops its threads before its members go.
  StopWorkers();
  lookNewFile_.reset();
  master_.reset();
  for (int i = 0; i < kPorts; ++i) SwapSlot(i, nullptr);
  ledMatrix_.reset();
  StopServices();
  log_.SetWriterSwitch({});
}

std::string TForm1::MomentText(std::chrono::system_clock::time_point t) const { return ShortDate(t) + " " + LongTime(t); }
std::string TForm1::NowText() const { return MomentText(now_.moment); }

std::shared_ptr<transm> TForm1::Transmisja(int slot) const {
  if (slot < 0 || slot >= kPorts) return nullptr;
  std::lock_guard lock(slotsLock_);
  return transmisja_[slot];
}

std::shared_ptr<transm> TForm1::SwapSlot(int slot, std::shared_ptr<transm> thread) {
  std::lock_guard lock(slotsLock_);
  transmisja_[slot].swap(thread);
  return thread;
}

TGrupa* TForm1::Grupa(int position) const { return register_ ? register_->Group(position) : nullptr; }

bool TForm1::ServiceMode() const { return reg_ && reg_->serviceMode.load(); }
void TForm1::SetServiceMode(bool on) {
  if (reg_) reg_->serviceMode.store(on);
}
bool TForm1::ServiceTimerEnabled() const { return serwisTimer_ && loop_.IsEnabled(serwisTimer_); }

void TForm1::SelectTab(int tab) {
  if (tab >= 0 && tab < static_cast<int>(tabs_.size())) selectedTab_ = tab;
}

bool TForm1::RunOnMainLoop(const std::function<void()>& command) { return loop_.Synchronize(command); }
void TForm1::PostToMainLoop(std::function<void()> command) { loop_.Post(std::move(command)); }

bool TForm1::SyncFromWorker(const std::function<void()>& task, std::stop_token caller) {
  if (loop_.IsLoopThread()) {
    task();
    return true;
  }
  for (;;) {
    std::stop_token token;
    {
      std::unique_lock lock(cancelLock_);
      if (draining_) {
        // The main thread waits for a worker to end, as the platform's WaitFor does while it
        // still serves synchronised calls: the task runs here, one at a time.
        lock.unlock();
        std::lock_guard run(drainRunLock_);
        task();
        return true;
      }
      token = cancelWaits_.get_token();
    }
    if (caller.stop_requested()) return false;
    // Either the caller's stop or a drain of the main thread ends the wait.
    std::stop_source either;
    std::stop_callback byCaller(caller, [&either] { either.request_stop(); });
    std::stop_callback byDrain(token, [&either] { either.request_stop(); });
    if (loop_.Synchronize(task, either.get_token())) return true;
    if (loop_.HasQuit() || caller.stop_requested()) return false;
  }
}

void TForm1::BeginDrain() {
  std::lock_guard lock(cancelLock_);
  draining_ = true;
  cancelWaits_.request_stop();
  cancelWaits_ = std::stop_source();
}

void TForm1::EndDrain() {
  std::lock_guard lock(cancelLock_);
  std::lock_guard run(drainRunLock_);
  draining_ = false;
}

// ---- start-up

void TForm1::CreateMutexes() {
  for (auto name : kNamedMutexes) GetNamedMutex(name);
}

void TForm1::LoadConfiguration() {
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
  reg_->portWorking = [this](int port) {
    const auto t = Transmisja(port - 1);
    return t && t->PortOpen();
  };
  DepotContext depot{depot_, &config_, &log_, &jezyk_, clock_};
  archive_ = std::make_unique<ReportArchive>(depot);
  ctx_ = std::make_unique<TransmissionContext>(config_, log_, jezyk_, *reg_, *archive_, depot);
  ctx_->timings = options_.timings;
  // Takes the calling thread's stop token where the context passes one.
  ctx_->synchronize = [this](const std::function<void()>& task, auto... stop) { SyncFromWorker(task, stop...); };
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

std::shared_ptr<transm> TForm1::NewTransmission(int slot) {
  const int port = slot + 1;
  auto thread = std::make_shared<transm>(&panels_[slot], *ctx_, config_.PortCom[slot], port);
  thread->Start();
  return thread;
}

void TForm1::CreateThreads() {
  for (int i = 0; i < kPorts; ++i) {
    try {
      SwapSlot(i, NewTransmission(i));
    } catch (const std::exception&) {
      log_.QueueNoPort("Wyjatek transmisja[i] =new w 'FormCreate' ", log_kind::kEvent, false);
      break;
    }
  }
}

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
  const bool slotZero = Transmisja(0) != nullptr;
  const FileSetCopies copies = SlotZeroSets();
  return UstalToDo(*reg_, register_->mGrupy, slotZero ? &copies : nullptr);
}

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
    if (!SyncFromWorker([&] { busy = RunUstalToDo(); })) return true;
    return busy;
  };
  hooks.irda = [this] { return IrdaMode(); };
  hooks.serviceMode = [this] { return ServiceMode(); };
  hooks.processMessages = [this] { SyncFromWorker([] {}); };
  hooks.log = [this](const std::string& text, int port) { log_.Queue(text, log_kind::kEvent, port, true); };
  LookNewFileTimings timings;
  timings.passMs = options_.lookNewFilePassMs;
  timings.startupStepMs = options_.lookNewFileStartupStepMs;
  lookNewFile_ = std::make_unique<TLookNewFile>(std::move(hooks), *clock_, timings);
  lookNewFile_->Start();
}

void TForm1::CreateGroupTabs() {
  register_->Start();
  for (int p = 0; p < kGroupPositions; ++p) ctx_->groups[p] = register_->Group(p);
  tabs_.clear();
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
    tabs_.push_back(std::move(tab));
  }
  selectedTab_ = 0;
}

void TForm1::EnterIrdaServiceMode() {
  SetServiceMode(false);
  if (!IrdaMode()) return;
  // The infra-red vehicle was added to the all-groups view by the register's start.
  loop_.Disable(serwisTimer_);
  SetServiceMode(true);
  serviceButtonEnabled_ = false;
}

void TForm1::RaisePriority() {
  if (!options_.raisePriority) return;
  // The nearest safe form of a real-time process with a time-critical main thread: the best
  // nice value this process may take. A refusal is logged once and ignored.
  if (::setpriority(PRIO_PROCESS, 0, -10) != 0)
    log_.QueueNoPort("Priorytet procesu nie zostal podniesiony", log_kind::kEvent, false);
}

void TForm1::RemoveUnfinishedReplaces() {
  const std::filesystem::path folder = config_.IniPath().parent_path();
  for (const std::filesystem::path& file : {config_.IniPath(), config_.BackupPath(), config_.PasswordPath()})
    RemoveStrayTemporaries(folder, file.filename().string());
  RemoveStrayTemporaries(depot_ / TGrupa::kDataFolder, "GR*.bin");
}

void TForm1::AddTimers() {
  loop_.SetErrorHandler([this](const std::string& text) { log_.QueueNoPort(text, log_kind::kErrorEvent, true); });
  using std::chrono::milliseconds;
  const bool run = options_.startTimers;
  zapisLogu_ = loop_.AddTimer(milliseconds(50), [this] { ZapisLoguTimer(); }, run);
  // The writer sleeps while nothing is queued; the next entry starts its 50 ms anew.
  if (run) log_.SetWriterSwitch([this](bool on) { on ? loop_.Enable(zapisLogu_) : loop_.Disable(zapisLogu_); });
  sekundnik_ = loop_.AddTimer(milliseconds(300), [this] { TSekundnikTimer(); }, run);
  minutnik_ = loop_.AddTimer(milliseconds(6000), [this] { MinutnikTimer(); }, run);
  sekundnik2_ = loop_.AddTimer(milliseconds(1000), [] {}, false);
  infoPortClock_ = loop_.AddTimer(milliseconds(30), [this] { InfoPortClockTimer(); }, run);
  portResetTimer_ = loop_.AddTimer(milliseconds(config_.PortResetTimerInterval), [this] { PortResetTimerTimer(); },
                                   run && config_.PortResetTimerEnabled);
  serwisTimer_ = loop_.AddTimer(milliseconds(600000), [this] { SerwisTimerTimer(); }, false);
  okRightTimer_ = loop_.AddTimer(milliseconds(1000), [this] { OKRightTimer(); }, false);
}

void TForm1::FormCreate() {
  if (created_) return;
  created_ = true;
  RemoveUnfinishedReplaces();
  TSekundnikTimer();  // sets the decomposed moment; does nothing else on its first run
  CreateMutexes();
  title_ = "VKT " + options_.version + " KBX-3x00P Zuzoduriro";
  log_.Attach(config_, jezyk_, depot_);
  log_.LoadAdminFile();
  LoadConfiguration();
  if (config_.VktKztNorden) title_ += " konfiguracja KZT Norden";
  caption_ = title_;
  log_.SetTitle(title_);
  antenna_ = std::make_unique<AntennaEventLists>(config_.CntRec, *clock_);
  AddTimers();
  StartLocationServers();
  jezyk_.Load(config_.Language, depot_ / "lng");
  CreatePortPanels();
  log_.SetHeaderSource({[] { return SystemLine(OsDescription(), OsUptimeSeconds()) + DriveLines(Drives()); },
                        [this] { return SerialLines(SerialPorts(ConfiguredSerialDevices(config_))); }});
  log_.OpenDayFile(DayFileReason::kStartUp, false, config_.IniPath());
  if (IrdaMode()) config_.GroupsCount = 0;

  CreateRegister();
  CreateLineDisplayFleet();
  CreateThreads();
  Pause(options_.startupPauseMs);
  master_ = std::make_unique<TMasterTrans>(
      config_, log_, [this](int index) -> std::shared_ptr<TransmPort> { return Transmisja(index); },
      TMasterTrans::SteadyMs, &ctx_->turnBell);
  if (options_.startMaster) master_->Start();
  CreateWatcher();
  CreateGroupTabs();
  CreateReportImport();
  EnterIrdaServiceMode();

  for (int slot = 0; slot < kVehicleSlots && !selected_.load(); ++slot)
    if (TGrupa* all = Grupa(0)) selected_.store(all->Vehicle(slot));

  if (options_.startTimers) loop_.Enable(sekundnik2_);
  std::error_code ec;
  const std::filesystem::path raporty = depot_ / config_.Raporty;
  if (!std::filesystem::is_directory(raporty, ec) && !std::filesystem::create_directories(raporty, ec))
    log_.QueueNoPort(jezyk_.Text(text::kCannotCreateFolder) + raporty.string(), log_kind::kErrorEvent, false);
  if (import_.tempFolderPass) import_.tempFolderPass();
  status_.text[1] = OsDescription();
  status_.width[1] = PanelWidth(status_.text[1]);
  if (!IrdaMode()) CreateLineDisplayThread();
  RaisePriority();
  startupDone_.store(true);  // the master password is in place: the threads may start work
}

// ---- running and closing

int TForm1::Run() {
  const sigset_t signals = StopSignals();
  std::jthread watcher([this, signals](std::stop_token stop) {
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
  if (!shutDown_) Shutdown();  // the loop ended some other way
  return 0;
}

void TForm1::RequestConfirmedClose() {
  loop_.Post([this] {
    closeConfirmed_.store(true);
    FormClose();
  });
}

void TForm1::SpeedButton2Click() {
  closeConfirmed_.store(false);
  FormClose();
}

void TForm1::FormClose() {
  if (closed_) return;
  windowEnabled_ = false;
  if (closeConfirmed_.load()) {
    Shutdown();
    closed_ = true;
    loop_.Quit();
    return;
  }
  loop_.Disable(okRightTimer_);
  okRight_.ShowCloseQuestion(jezyk_.Text(text::kCloseProgramQuestion),
                             LocationUsed() ? jezyk_.Text(text::kLocationServiceInUse) : std::string(), [this] {
                               closeConfirmed_.store(true);
                               FormClose();
                             });
  windowEnabled_ = true;
}

void TForm1::StopWorkers() {
  BeginDrain();
  if (lookNewFile_) lookNewFile_->Stop();
  if (master_) master_->Stop();
  for (int i = 0; i < kPorts; ++i)
    if (const auto t = Transmisja(i)) t->Stop();
  if (ledMatrix_) {
    ledMatrix_->Terminate();
    ledMatrix_->WaitFor();
  }
}

void TForm1::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  RefreshMoment();
  // The steps go into the error list; in the journal they are notices, their failures not.
  const auto line = [this](const std::string& text, int kind, int priority = journal::kNotice) {
    log_.QueueNoPort(text, kind, false, priority);
  };
  try {
    line(jezyk_.Text(text::kClosingProgram) + " " + NowText(), log_kind::kErrorEvent);
    if (register_) register_->ZapiszWszystkie();
    line(jezyk_.Text(text::kVehicleDataSaved) + " " + NowText(), log_kind::kErrorEvent);
    config_.Save(false);
    line(jezyk_.Text(text::kConfigurationSaved) + " " + NowText(), log_kind::kErrorEvent);
    line(jezyk_.Text(text::kProgramClosed) + " " + NowText(), log_kind::kAdminError);
    line(std::string(59, '='), log_kind::kAdmin);
    line("", log_kind::kAdmin);
    log_.WritePending();
  } catch (const std::exception&) {
    line("WYJATEK ZAMKNIECIA-ZAPIS INI  " + NowText(), log_kind::kErrorEvent, journal::kByKind);
  }
  try {
    StopServices();
    BeginDrain();
    if (lookNewFile_) lookNewFile_->Stop();
    lookNewFile_.reset();
    if (master_) master_->Stop();
    const int slots = SlotsToServe();
    // The threads take their stop one after another and are waited for in the same pass; a
    // thread that already ended is waited for at once.
    for (int i = 0; i < slots; ++i) {
      Pause(30);
      if (const auto t = SwapSlot(i, nullptr)) t->Stop();
      line("transmisja[i]->Terminate()" + NowText(), log_kind::kErrorEvent);
    }
    for (int i = 0; i < slots; ++i) {
      Pause(20);
      line("transmisja[i]->WaitFor()" + NowText(), log_kind::kErrorEvent);
    }
    for (int i = 0; i < slots; ++i) {
      Pause(10);
      line("delete transmisja[i]" + NowText(), log_kind::kErrorEvent);
    }
    // In IrDA mode the other seven threads end with the program as well.
    for (int i = slots; i < kPorts; ++i) SwapSlot(i, nullptr);
    if (ledMatrix_ && ledMatrix_->Running()) {
      ledMatrix_->Terminate();
      line("LEDMatrixThread->Terminate()" + NowText(), log_kind::kErrorEvent);
      ledMatrix_->WaitFor();
      line("LEDMatrixThread->WaitFor()" + NowText(), log_kind::kErrorEvent);
    }
  } catch (const std::exception&) {
    line(NowText() + " " + jezyk_.Text(text::kThreadStopError), log_kind::kErrorEvent, journal::kByKind);
  }
  CloseSynchroniser(" WYJATEK ZAMKNIECIA: EnumWindows ");
  for (int i = 0; i < 6; ++i) {
    log_.WritePending();
    Pause(10);
  }
  log_.CloseDayFile();
}

void TForm1::CloseSynchroniser(const char* failureText) {
  try {
    CloseProgram(kSynchroniser, depot_);
    companions_.Close(kSynchroniser);
  } catch (const std::exception&) {
    log_.QueueNoPort(failureText + NowText(), log_kind::kErrorEvent, false);
  }
}

// ---- daily reset and restart

void TForm1::DailyReset() {
  config_.LastResetDate = std::chrono::year_month_day(std::chrono::year(now_.year),
                                                      std::chrono::month(static_cast<unsigned>(now_.month)),
                                                      std::chrono::day(static_cast<unsigned>(now_.day)));
  config_.Save(false);
  ++configSaves_;
  okRight_.ShowRestartCountdown([this] { RestartComputer(); });
  loop_.Enable(okRightTimer_);
}

void TForm1::OKRightTimer() {
  if (!okRight_.timerEnabled) {
    loop_.Disable(okRightTimer_);
    return;
  }
  okRight_.Timer1Timer();
}

void TForm1::RestartComputer() {
  log_.QueueNoPort(jezyk_.Text(text::kRestartingComputer), log_kind::kErrorEvent, false);
  CloseSynchroniser(" WYJATEK ZAMKNIECIA: EnumWindows ");
  const std::string command = config_.RebootCommand.empty() ? "systemctl reboot" : config_.RebootCommand;
  const RebootResult result = RunRebootCommand(command);
  if (!result.ok) {
    // The message box of the window: the log, and from its error list standard error.
    const std::string text = "Zamknięcie systemu nie jest możliwe";
    log_.QueueNoPort(text + " (" + command + ": " + result.detail + ")", log_kind::kErrorEvent, true);
    return;
  }
  closeConfirmed_.store(true);
  FormClose();
}

TForm1::RebootResult TForm1::RunRebootCommand(const std::string& command) const {
  std::vector<std::string> args = SplitCommand(command);
  if (args.empty()) return {false, "empty command"};
  std::filesystem::path program = args.front();
  args.erase(args.begin());
  if (program.is_relative() && program.has_parent_path()) program = depot_ / program;
  const RunResult r = RunAndWait(ResolveCommand(program), args, depot_, std::chrono::seconds(60));
  if (r.error) return {false, std::strerror(r.error)};
  if (r.timed_out) return {false, "timeout"};
  if (r.exit_code != 0) return {false, "exit " + std::to_string(r.exit_code)};
  return {true, {}};
}

}  // namespace vkt
