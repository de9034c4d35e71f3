#include "vkt/link/tran.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "common/text.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/core/texts.h"
#include "vkt/depot/pliki.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/fleet/register_context.h"
#include "vkt/link/info.h"
#include "vkt/link/register_walk.h"

namespace vkt {

// ---- context

const Clock& TransmissionContext::clock() const { return depot.clock ? *depot.clock : SystemClock::Instance(); }

LineDisplaySink& TransmissionContext::Display() const {
  static LineDisplaySink none;
  return display ? *display : none;
}

// ---- construction

transm::transm(TPortInfo* panel, TransmissionContext& ctx, int com, int port)
    : TurnState(std::clamp(port, 1, kPortCount) - 1, &ctx.turnBell),
      panel_(panel), ctx_(ctx), cfg_(ctx.config), com_(com), port_(std::clamp(port, 1, kPortCount)) {
  groupsCount_ = cfg_.GroupsCount;
  firstGroupLess1_ = static_cast<uint8_t>(cfg_.FirstGroup - 1);
  for (const std::string& entry : cfg_.PortGroups[port_ - 1]) {
    try {
      const std::string t = Trim(entry);
      if (!t.empty()) portGroups_.push_back(std::stoi(t));
    } catch (const std::exception&) {
      // Not a number: the entry names no group.
    }
  }
  port_line_ = std::make_unique<Mcommport>();
  trLog_ = std::make_unique<TTransmissionLog>(ctx_.clock());

  TLinkSettings s;
  s.port = port_;
  s.NrVKT = cfg_.NrVKT;
  s.FirstGroup = cfg_.FirstGroup;
  s.FFCount = cfg_.FFCount;
  s.CRCMode = cfg_.CRCMode;
  s.Irda = cfg_.IrdaMode();
  s.DriveUSB = cfg_.DriveUSB;
  s.RxBuforTimeout = cfg_.RxBuforTimeout;
  s.SynchronizeKBXTime = cfg_.SynchronizeKBXTime != 0;
  s.TrLog = cfg_.TrLog != 0;
  s.ScanLog = cfg_.ScanLog != 0;
  s.text81 = Text(text::kPollingGroup);
  s.text116 = Text(text::kStatusFrame);
  s.text117 = Text(text::kAnswerFromAnotherGroup);
  TLinkHooks hooks;
  hooks.event = [this](const std::string& text, int kind) { Event(text, kind); };
  hooks.terminated = [this] { return Terminated(); };
  hooks.counters = &ctx_.counters[port_ - 1];
  // A turn that serves many vehicles may last longer than the supervision's limit; each
  // answered frame shows the thread is alive.
  hooks.answered = [this] { lastService_.store(ctx_.clock().Now().time_since_epoch()); };
  link_ = std::make_unique<TFrameLink>(*port_line_, s, hooks, panel_, trLog_.get(), ctx_.clock());

  portOpen_.store(OpenTransmissionPort(*port_line_, Opening(), panel_));
}

transm::~transm() { Stop(); }

PortOpening transm::Opening() const {
  PortOpening p;
  p.port = port_;
  p.com = com_;
  p.device = cfg_.ComDevice(com_);
  p.programuj = cfg_.PortProgramuj[port_ - 1];
  p.lokalizacja = cfg_.PortLokalizacja[port_ - 1];
  for (const std::string& d : cfg_.DivTimePort[port_ - 1]) p.divTimePorts += (p.divTimePorts.empty() ? "" : ",") + d;
  return p;
}

void transm::RaisePriority() {
  // The link's timing wants the thread ahead of the others; without the privilege to raise it
  // the thread runs at normal priority, which the depot notes once.
  static std::atomic<bool> refusalLogged{false};
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kRaisedNice) != 0 && !refusalLogged.exchange(true))
    EventNoPort("Priorytet watkow transmisji bez zmian (brak uprawnien)", log_kind::kEvent);
}

void transm::Stop() {
  Terminate();
  WakeUp(false);
  WaitFor();
}

// ---- coordination

int transm::LastGroup() const { return firstGroupLess1_ + groupsCount_; }

int transm::NextConfiguredGroup(int group) const {
  return group + 1 > LastGroup() || group < cfg_.FirstGroup ? cfg_.FirstGroup : group + 1;
}

int transm::ServiceWindowMs(bool single) const {
  const bool irda = cfg_.IrdaMode();
  int n;
  if (irda) {
    n = single ? 1 : 0;
  } else if (single) {
    n = 1;
  } else {
    const int group = NextConfiguredGroup(mastersGroup_.load());
    const int position = group - firstGroupLess1_;
    n = position >= 0 && position < kGroupPositions ? cfg_.Group[position] : 0;
  }
  int window = queryOffset_.load() / 8 + n * querySlot_.load() / 8 + 2;
  if (cfg_.Kod_Zuzoduriro == 1) window *= 2;
  return window;
}

// ---- helpers

std::string transm::Text(int n) const { return ctx_.jezyk.Text(n); }

std::string transm::Where(const TKBX3000& v) const {
  const sParamPojazdu p = v.ParamCopy();
  return Text(text::kVehicle) + std::to_string(p.PojNr) + " " + std::to_string(p.address) + "/" +
         std::to_string(p.group);
}

void transm::Event(const std::string& text, int kind) const { ctx_.log.Queue(text, kind, port_, true); }
void transm::EventNoPort(const std::string& text, int kind) const { ctx_.log.QueueNoPort(text, kind, true); }

void transm::Status(const std::string& text) {
  if (!panel_) return;
  // The panel shows it at its next refresh: the thread does not wait for the main thread.
  panel_->SetStatus(text);
}

void transm::ComputeDayType() {
  ctx_.Synchronize([this] {
    const sWszystkiePliki& general = pliki_->General();
    const bool none = general[0].name.size() < 2 && general[1].name.size() < 2;
    dayType_.store(none ? 1 : pliki_->DayTypeOfToday());
  }, StopToken());
}

RefreshHooks transm::SetsRefreshHooks() const {
  return RegisterRefreshHooks([this](int position) { return ctx_.Group(position); }, cfg_.GroupsCount,
                              cfg_.IrdaMode());
}

// ---- the loop

bool transm::StartUp() {
  int step = -3;
  try {
    currentGroup_ = cfg_.FirstGroup;
    step = -2;
    mastersGroup_.store(static_cast<uint8_t>(currentGroup_));
    step = -1;
    for (auto& row : link_->GrupaPojazdow()) row.fill(sParamPojazdu{});
    step = 0;
    ctx_.Synchronize([] {}, StopToken());
    step = 1;
    if (!Sleep(100)) return false;
    step = 2;
    ctx_.Synchronize([] {}, StopToken());
    step = 3;
    DepotContext depot = ctx_.depot;
    pliki_ = std::make_unique<TPliki>(static_cast<uint8_t>(port_), port_ == 1, depot);
    step = 4;
    ctx_.Synchronize([this] { pliki_->RefreshAll(false, port_ == 1, SetsRefreshHooks()); }, StopToken());
    step = 5;
    ComputeDayType();
    step = 6;
    lastService_.store(ctx_.clock().Now().time_since_epoch());
    step = 7;
    running_.store(true);
    step = 9;
  } catch (const std::exception&) {
    Event("Wyjatek Execute nr:" + std::to_string(step), log_kind::kEvent);
  } catch (...) {
    Event("Wyjatek Execute nr:" + std::to_string(step), log_kind::kEvent);
  }
  return true;
}

void transm::Execute(std::stop_token stop) {
  RaisePriority();
  if (ctx_.timings.staggerStart && !Sleep((8 - port_) * 33 + 22)) return;
  for (int i = 0; i < ctx_.timings.startupChecks; ++i) {
    if (!Sleep(ctx_.timings.startupStepMs)) break;
    if (!ctx_.startupDone || ctx_.startupDone()) break;
  }
  if (!stop.stop_requested()) StartUp();
  ReadyForTurns();
  Status("START");
  if (PortOpen() && !stop.stop_requested()) {
    if (cfg_.TrLog) trLog_->Create(ctx_.depot.root / ("log" + std::to_string(port_) + ".txt"));
    Status("START_1");
    bool first = true;
    while (!stop.stop_requested()) {
      if (!PortOpen() && !AwaitDevice()) break;
      if (first) Status("START_2");
      WaitForTurn(stop);
      if (first) Status("START_3");
      first = false;
      if (stop.stop_requested()) break;
      if (resetRequest_.exchange(false)) {
        CloseTransmissionPort(*port_line_, panel_);
        portOpen_.store(OpenTransmissionPort(*port_line_, Opening(), panel_));
        Event("Reset COMM", log_kind::kEvent);
        if (!PortOpen()) {
          // Nothing can be served with the port closed; the device is looked for instead.
          Event("PORT NIE JEST JUZ NIEDOSTEPNY!!!!", log_kind::kEvent);
          EndTurn();
          continue;
        }
        Sleep(ctx_.timings.afterResetMs);
      }
      if (dayTypeRequest_.exchange(false)) ComputeDayType();
      ServeRefreshRequest();
      ServeTurn();
      // A device that went away during the turn has closed the line.
      if (port_line_->VerifyOpen() != 0) portOpen_.store(false);
      EndTurn();
      if (const int length = DuePauseMs()) TakePause(length, [this](int ms) { Sleep(ms); });
    }
    EndTurn();
    trLog_->Close();
  }
  running_.store(false);
  Status("Sleep");
  ClosePortAtEnd();
}

bool transm::AwaitDevice() {
  const PortOpening opening = Opening();
  const std::string device = DevicePath(opening);
  Event("Port device missing: " + device, log_kind::kEvent);
  if (panel_) panel_->SetCaption(DeviceMissingCaption(opening));
  const auto since = std::chrono::steady_clock::now();
  const TransmTimings& t = ctx_.timings;
  int pause = t.deviceRetryMs;
  for (;;) {
    // The master does not wake a closed port; a turn handed out anyway is a try at once.
    const bool turn = WaitForTurn(StopToken(), pause);
    if (Terminated()) return false;
    // Waiting for the device is not a hang.
    lastService_.store(ctx_.clock().Now().time_since_epoch());
    const PortOpening again = Opening();
    if (OpenTransmissionPort(*port_line_, again, nullptr)) {
      if (panel_) panel_->SetCaption(OpenPortCaption(again));
      portOpen_.store(true);
      ReadyForTurns();
      resetRequest_.store(false);  // the port has just been opened afresh
      const auto away = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since);
      Event("Port device back: " + DevicePath(again) + " after " + std::to_string(away.count()) + " s", log_kind::kEvent);
      return true;
    }
    if (turn) EndTurn();
    if (std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(t.deviceSteadyMs))
      pause = std::min(pause * 2, t.deviceRetryMaxMs);
  }
}

void transm::ClosePortAtEnd() {
  try {
    port_line_->Odbior485(true);
    port_line_->CloseCom();
    portOpen_.store(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 50 && port_line_->VerifyOpen() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Event("PORT NIE CHCE SIE ZAMKNAC!!!!", log_kind::kEvent);
    }
  } catch (const std::exception& e) {
    Event(std::string("delete Mcommport1; PORT NIE ZOSTAL POPRAWNIE ZAMKNIETY PODCZAS KONCZENIA WATKU!!!!: ") + e.what(),
          log_kind::kEvent);
  }
  try {
    pliki_.reset();
  } catch (const std::exception& e) {
    Event(std::string("delete pliki; PORT NIE ZOSTAL POPRAWNIE ZAMKNIETY PODCZAS KONCZENIA WATKU!!!!: ") + e.what(),
          log_kind::kEvent);
  }
}

int transm::NextGroup() {
  if (cfg_.IrdaMode()) {
    mastersGroup_.store(0);
    return 0;
  }
  std::vector<int> list;
  for (int g : portGroups_)
    if (g <= LastGroup()) list.push_back(g);
  if (list.empty()) return NextConfiguredGroup(currentGroup_);
  rotation_ = rotation_ + 1 >= list.size() ? 0 : rotation_ + 1;
  return list[rotation_];
}

void transm::ServeTurn() {
  port_line_->PurgeCommPort();
  currentGroup_ = static_cast<uint16_t>(NextGroup());
  const int position = currentGroup_ - firstGroupLess1_;
  const bool irda = cfg_.IrdaMode();
  const int count = irda ? 1 : (position >= 0 && position < kGroupPositions ? cfg_.Group[position] : 0);
  if (count > 0) {
    try {
      ObsluzGrupe(currentGroup_, cfg_.PriorGroup[std::clamp(position, 0, kGroupPositions - 1)]);
    } catch (const std::exception& e) {
      Event("WYJATEK - ObsluzGrupe!!!!, WyjatekNR=" + std::to_string(step_.load()) + " Message=" + e.what(),
            log_kind::kDayFile);
    } catch (...) {
      Event("WYJATEK - ObsluzGrupe!!!!, WyjatekNR=" + std::to_string(step_.load()) + " Message=",
            log_kind::kDayFile);
    }
  }
  lastService_.store(ctx_.clock().Now().time_since_epoch());
}

std::optional<bool> transm::RefreshSets(bool regenerateMp3, bool log, std::chrono::milliseconds limit) {
  std::unique_lock lock(refreshMutex_);
  refresh_.pending = true;
  refresh_.regenerateMp3 = regenerateMp3;
  refresh_.log = log;
  const uint64_t ticket = ++refresh_.asked;
  if (!refreshDone_.wait_for(lock, limit, [&] { return refresh_.served >= ticket; })) return std::nullopt;
  return refresh_.changed;
}

void transm::ServeRefreshRequest() {
  RefreshRequest request;
  {
    std::lock_guard lock(refreshMutex_);
    if (!refresh_.pending || !pliki_) return;
    refresh_.pending = false;
    request = refresh_;
  }
  bool changed = false;
  ctx_.Synchronize([&] { changed = pliki_->RefreshAll(request.regenerateMp3, request.log, SetsRefreshHooks()); },
                   StopToken());
  {
    std::lock_guard lock(refreshMutex_);
    refresh_.served = request.asked;
    refresh_.changed = changed;
  }
  refreshDone_.notify_all();
}

}  // namespace vkt
