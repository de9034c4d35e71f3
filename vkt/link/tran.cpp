/*
 * Runs one port's transmission thread. The constructor opens the port, and Execute staggers the
 * start and waits for start-up before StartUp builds the file-set manager on the main thread. It
 * then loops: wait for a turn, apply a pending reset, day-type or refresh request, serve one
 * group, end the turn and take any due pause. A port that closes sends the loop into AwaitDevice,
 * which retries the open with a growing pause. RefreshSets hands a refresh from another thread to
 * this loop through a ticket counter under refreshMutex_.
 */
#include "vkt/link/tran.h"

#include <pthread.h>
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

// Without a display, a function-local static sink is returned, so callers need no null check.
LineDisplaySink& TransmissionContext::Display() const {
  static LineDisplaySink none;
  return display ? *display : none;
}

// ---- construction

transm::transm(TPortInfo* panel, TransmissionContext& ctx, int com, int port)
    : ctx_(ctx),
      cfg_(ctx.config),
      com_(com),
      turn_(std::clamp(port, 1, kPortCount) - 1, &ctx.turnBell,
            [this](bool single) { return presence_.ServiceWindowMs(single); }),
      // A turn that serves many vehicles may last longer than the supervision's limit; each
      // answered frame shows the thread is alive.
      port_(ctx, panel, std::clamp(port, 1, kPortCount), turn_,
            [this] { lastService_.store(ctx_.clock().Now().time_since_epoch()); }),
      presence_(port_),
      tasks_(port_, presence_) {
  // The lambda given to turn_ reaches presence_ only when it is called, after every member is
  // built. Whether the open succeeded is passed on to the turn state.
  turn_.SetPortOpen(OpenTransmissionPort(port_.line, Opening(), port_.panel));
}

// Stopping first keeps the thread from running on members that are being destroyed.
transm::~transm() { Stop(); }

PortOpening transm::Opening() const {
  PortOpening p;
  p.port = port_.number;
  p.com = com_;
  p.device = cfg_.ComDevice(com_);
  p.programuj = cfg_.PortProgramuj[port_.number - 1];
  p.lokalizacja = cfg_.PortLokalizacja[port_.number - 1];
  // Joins the port's DivTimePort entries with commas: {"3","5"} gives "3,5".
  for (const std::string& d : cfg_.DivTimePort[port_.number - 1]) p.divTimePorts += (p.divTimePorts.empty() ? "" : ",") + d;
  return p;
}

void transm::RaisePriority() {
  // The link's timing wants the thread ahead of the others; without the privilege to raise it
  // the thread runs at normal priority, which the depot notes once.
  static std::atomic<bool> refusalLogged{false};
  // The flag is a function static, so the refusal is logged once per process and not once per
  // port.
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kRaisedNice) != 0 && !refusalLogged.exchange(true))
    port_.EventNoPort("Priorytet watkow transmisji bez zmian (brak uprawnien)", log_kind::kEvent);
}

void transm::Stop() {
  // Terminate, then WakeUp, then WaitFor: a thread parked waiting for its turn is woken so it can
  // see the stop before the join.
  Terminate();
  turn_.WakeUp(false);
  WaitFor();
}

void transm::ComputeDayType() {
  ctx_.Synchronize([this] {
    const sWszystkiePliki& general = port_.pliki->General();
    // Day type 1 when neither of the first two general entries has a name of at least two
    // characters. Otherwise the file sets supply it.
    const bool none = general[0].name.size() < 2 && general[1].name.size() < 2;
    port_.dayType.store(none ? 1 : port_.pliki->DayTypeOfToday());
  }, StopToken());
}

RefreshHooks transm::SetsRefreshHooks() const {
  return RegisterRefreshHooks([this](int position) { return ctx_.Group(position); }, cfg_.GroupsCount,
                              cfg_.IrdaMode());
}

// ---- the loop

bool transm::StartUp() {
  // Records how far start-up got, for the exception message. An exception is logged and start-up
  // still returns true.
  int step = -3;
  try {
    port_.groups.Begin();
    step = -1;
    for (auto& row : port_.link.GrupaPojazdow()) row.fill(sParamPojazdu{});
    step = 0;
    ctx_.Synchronize([] {}, StopToken());
    step = 1;
    if (!Sleep(100)) return false;
    step = 2;
    ctx_.Synchronize([] {}, StopToken());
    step = 3;
    DepotContext depot = ctx_.depot;
    port_.pliki = std::make_unique<TPliki>(static_cast<uint8_t>(port_.number), port_.number == 1, depot);
    step = 4;
    // The first scan runs on the main thread; the port-1 flag doubles as the log switch.
    ctx_.Synchronize([this] { port_.pliki->RefreshAll(false, port_.number == 1, SetsRefreshHooks()); }, StopToken());
    step = 5;
    ComputeDayType();
    step = 6;
    lastService_.store(ctx_.clock().Now().time_since_epoch());
    step = 7;
    // Set only when every earlier step completed without an exception.
    running_.store(true);
    step = 9;
  } catch (const std::exception&) {
    port_.Event("Wyjatek Execute nr:" + std::to_string(step), log_kind::kEvent);
  } catch (...) {
    port_.Event("Wyjatek Execute nr:" + std::to_string(step), log_kind::kEvent);
  }
  return true;
}

void transm::Execute(std::stop_token stop) {
  // The group service reads the stop through the port context.
  port_.stop = stop;
  // Named, so that a look at the threads (top -H, /proc) tells the ports apart.
  ::pthread_setname_np(::pthread_self(), ("vkt-port" + std::to_string(port_.number)).c_str());
  RaisePriority();
  // Later ports start sooner: port 1 waits (8-1)*33+22 = 253 ms and port 8 waits 22 ms.
  if (ctx_.timings.staggerStart && !Sleep((8 - port_.number) * 33 + 22)) return;
  for (int i = 0; i < ctx_.timings.startupChecks; ++i) {
    if (!Sleep(ctx_.timings.startupStepMs)) break;
    // Ends early when there is no start-up callback or it reports done. After startupChecks steps
    // the thread goes on regardless.
    if (!ctx_.startupDone || ctx_.startupDone()) break;
  }
  if (!stop.stop_requested()) StartUp();
  // Called even when start-up was skipped, so the master never waits on this port.
  turn_.ReadyForTurns();
  port_.Status("START");
  if (PortOpen() && !stop.stop_requested()) {
    if (cfg_.TrLog) port_.trLog.Create(ctx_.depot.root / ("log" + std::to_string(port_.number) + ".txt"));
    port_.Status("START_1");
    bool first = true;
    while (!stop.stop_requested()) {
      // A closed port is waited for; a false return means the thread is ending.
      if (!PortOpen() && !AwaitDevice()) break;
      if (first) port_.Status("START_2");
      turn_.WaitForTurn(stop);
      if (first) port_.Status("START_3");
      first = false;
      if (stop.stop_requested()) break;
      if (resetRequest_.exchange(false)) {
        CloseTransmissionPort(port_.line, port_.panel);
        turn_.SetPortOpen(OpenTransmissionPort(port_.line, Opening(), port_.panel));
        port_.Event("Reset COMM", log_kind::kEvent);
        // The turn is ended and the loop starts over, so the next pass goes to AwaitDevice.
        if (!PortOpen()) {
          // Nothing can be served with the port closed; the device is looked for instead.
          port_.Event("PORT NIE JEST JUZ NIEDOSTEPNY!!!!", log_kind::kEvent);
          turn_.EndTurn();
          continue;
        }
        Sleep(ctx_.timings.afterResetMs);
      }
      if (dayTypeRequest_.exchange(false)) ComputeDayType();
      ServeRefreshRequest();
      ServeTurn();
      // A device that went away during the turn has closed the line.
      if (port_.line.VerifyOpen() != 0) turn_.SetPortOpen(false);
      turn_.EndTurn();
      if (const int length = turn_.DuePauseMs()) turn_.TakePause(length, [this](int ms) { Sleep(ms); });
    }
    // The loop can leave between WaitForTurn and EndTurn, when a stop comes right after a turn was
    // handed out, so the turn is ended here as well.
    turn_.EndTurn();
    port_.trLog.Close();
  }
  running_.store(false);
  port_.Status("Sleep");
  ClosePortAtEnd();
}

bool transm::AwaitDevice() {
  const PortOpening opening = Opening();
  const std::string device = DevicePath(opening);
  port_.Event("Port device missing: " + device, log_kind::kEvent);
  if (port_.panel) port_.panel->SetCaption(DeviceMissingCaption(opening));
  const auto since = std::chrono::steady_clock::now();
  const TransmTimings& t = ctx_.timings;
  // The pause doubles after deviceSteadyMs without the device, up to deviceRetryMaxMs. For
  // example, 500 with a maximum of 4000 gives 1000, 2000, 4000, 4000.
  int pause = t.deviceRetryMs;
  for (;;) {
    // The master does not wake a closed port; a turn handed out anyway is a try at once.
    const bool turn = turn_.WaitForTurn(StopToken(), pause);
    if (Terminated()) return false;
    // Waiting for the device is not a hang.
    lastService_.store(ctx_.clock().Now().time_since_epoch());
    const PortOpening again = Opening();
    // No panel is passed, so failed tries leave the missing-device caption in place.
    if (OpenTransmissionPort(port_.line, again, nullptr)) {
      if (port_.panel) port_.panel->SetCaption(OpenPortCaption(again));
      turn_.SetPortOpen(true);
      turn_.ReadyForTurns();
      resetRequest_.store(false);  // the port has just been opened afresh
      const auto away = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since);
      port_.Event("Port device back: " + DevicePath(again) + " after " + std::to_string(away.count()) + " s", log_kind::kEvent);
      return true;
    }
    // A turn received during a failed try is handed back so the master can move on.
    if (turn) turn_.EndTurn();
    if (std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(t.deviceSteadyMs))
      pause = std::min(pause * 2, t.deviceRetryMaxMs);
  }
}

void transm::ClosePortAtEnd() {
  try {
    port_.line.Odbior485(true);
    port_.line.CloseCom();
    turn_.SetPortOpen(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Up to 50 checks 100 ms apart, about five seconds, logging each time the line still reports
    // open.
    for (int i = 0; i < 50 && port_.line.VerifyOpen() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      port_.Event("PORT NIE CHCE SIE ZAMKNAC!!!!", log_kind::kEvent);
    }
  } catch (const std::exception& e) {
    port_.Event(
        std::string("delete Mcommport1; PORT NIE ZOSTAL POPRAWNIE ZAMKNIETY PODCZAS KONCZENIA WATKU!!!!: ") + e.what(),
        log_kind::kEvent);
  }
  // Kept in its own try so that a failure while closing the line does not skip releasing the file
  // sets.
  try {
    port_.pliki.reset();
  } catch (const std::exception& e) {
    port_.Event(std::string("delete pliki; PORT NIE ZOSTAL POPRAWNIE ZAMKNIETY PODCZAS KONCZENIA WATKU!!!!: ") +
                    e.what(),
                log_kind::kEvent);
  }
}

void transm::ServeTurn() {
  // Bytes left from before the turn are dropped so they are not read as answers.
  port_.line.PurgeCommPort();
  const int group = port_.groups.Next();
  const int position = port_.groups.Position(group);
  const bool irda = cfg_.IrdaMode();
  // In IrDA mode one vehicle; otherwise the configured count for the group's position. A position
  // out of range gives 0 and nothing is served.
  const int count = irda ? 1 : (position >= 0 && position < kGroupPositions ? cfg_.Group[position] : 0);
  if (count > 0) {
    try {
      ObsluzGrupe(group, cfg_.PriorGroup[std::clamp(position, 0, kGroupPositions - 1)]);
    } catch (const std::exception& e) {
      port_.Event("WYJATEK - ObsluzGrupe!!!!, WyjatekNR=" + std::to_string(port_.step.load()) + " Message=" + e.what(),
                  log_kind::kDayFile);
    } catch (...) {
      port_.Event("WYJATEK - ObsluzGrupe!!!!, WyjatekNR=" + std::to_string(port_.step.load()) + " Message=",
                  log_kind::kDayFile);
    }
  }
  // Updated even when the group had nothing to serve, so the supervision sees the thread as alive.
  lastService_.store(ctx_.clock().Now().time_since_epoch());
}

void transm::ObsluzGrupe(int group, int rounds) {
  const PresenceRounds::Polled polled = presence_.Poll(group, rounds);
  // A round that answered a request ends the turn before the vehicles' tasks.
  if (polled.onRequest) return;
  port_.step.store(5);
  tasks_.ServeGroup(polled.group, polled.position);
}

std::optional<bool> transm::RefreshSets(bool regenerateMp3, bool log, std::chrono::milliseconds limit) {
  std::unique_lock lock(refreshMutex_);
  refresh_.pending = true;
  refresh_.regenerateMp3 = regenerateMp3;
  refresh_.log = log;
  // Tickets make waiting callers share one refresh. If tickets 3 and 4 are taken before the thread
  // serves, it copies asked=4, refreshes once and sets served=4, so both callers wake with the
  // same result. The later call's flags win.
  const uint64_t ticket = ++refresh_.asked;
  if (!refreshDone_.wait_for(lock, limit, [&] { return refresh_.served >= ticket; })) return std::nullopt;
  return refresh_.changed;
}

void transm::ServeRefreshRequest() {
  RefreshRequest request;
  {
    std::lock_guard lock(refreshMutex_);
    // Before StartUp has built the file sets, the request stays pending for a later turn.
    if (!refresh_.pending || !port_.pliki) return;
    refresh_.pending = false;
    request = refresh_;
  }
  bool changed = false;
  // Runs outside the lock, so new requests can be queued while the main thread refreshes.
  ctx_.Synchronize([&] { changed = port_.pliki->RefreshAll(request.regenerateMp3, request.log, SetsRefreshHooks()); },
                   StopToken());
  {
    std::lock_guard lock(refreshMutex_);
    refresh_.served = request.asked;
    refresh_.changed = changed;
  }
  refreshDone_.notify_all();
}

}  // namespace vkt
