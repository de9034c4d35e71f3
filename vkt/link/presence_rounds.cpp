/*
 * Runs the polling half of a group turn. Poll builds one presence query for the group, fills in
 * the timetable banks unless a test-set vehicle sits in the group, and runs the requested rounds.
 * Each round sends the query in one or two coded passes and collects the answers into the link's
 * answer table. AktualizacjaBazy then runs under the named register lock, hands each answered slot
 * to its vehicle and clears it. PytaniePojazd does the same for one vehicle, and ServiceWindowMs
 * reads the offset and slot width that the last round stored.
 */
#include "vkt/link/presence_rounds.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "common/named_mutex.h"
#include "vkt/core/event_log.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/depot/pliki.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/link/port_context.h"
#include "vkt/link/turn_state.h"

namespace vkt {
namespace {

// The single poll's tries and receive limit, the register lock's wait per try and the pause
// between tries, and the floor of a round's byte limit.
constexpr int kPollTries = 3;
constexpr int kPollLimitMs = 10;
constexpr int kRegisterLockMs = 100;
constexpr int kRegisterRetryMs = 50;
constexpr int kRoundByteLimit = 1000;
constexpr int kLongAnswerBytes = 24;  // a long answer with preamble, escapes and checks

// The text naming the holder of the register lock, shared by all threads for the time-out line.
std::mutex holderLock;
// Only the wait message reads this text. It names the thread that last took the lock, and nothing
// clears it after the work ends.
std::string holderText;

void SetHolder(std::string text) {
  std::lock_guard lock(holderLock);
  holderText = std::move(text);
}
std::string Holder() {
  std::lock_guard lock(holderLock);
  return holderText;
}

void FillFileSetFields(PresenceQuery& q, const sWszystkiePliki& set) {
  // The two timetable banks the set holds, so a vehicle can see which bank is due.
  q.firstNumber = set[0].date;
  q.firstFlag = set[0].number;
  q.secondNumber = set[1].date;
  q.secondFlag = set[1].number;
}

}  // namespace

PresenceRounds::PresenceRounds(PortContext& port) : port_(port), ctx_(port.shared), cfg_(port.cfg) {}

// port_.step marks how far the turn got, so an exception caught by the caller can be placed; the
// 1xx values are the steps inside query building.
PresenceRounds::Polled PresenceRounds::Poll(int group, int rounds) {
  port_.step.store(1);
  // A rounds value of zero or below still runs one round.
  rounds = std::max(rounds, 1);
  const bool onRequest = port_.turn.OnRequest();
  const uint8_t type = onRequest ? frame::kQueryOnRequest : frame::kQuery;
  const bool irda = cfg_.IrdaMode();
  // On request outside IrDA mode, the group argument is ignored. servedGroup_ keeps the group
  // actually served, because AktualizacjaBazy reads it after each round.
  if (onRequest && !irda) group = port_.groups.NextRequested();
  servedGroup_ = group;
  PresenceQuery q;
  q.type = type;
  q.group = static_cast<uint8_t>(group);
  q.address = 0;
  q.dayType = port_.dayType.load();
  port_.step.store(111);
  // In IrDA mode, when the one vehicle is in range, the query carries its own group and a non-zero
  // address, which later cuts the vehicle count to 1.
  if (irda) {
    TGrupa* view = ctx_.Group(0);
    TKBX3000* v = view ? view->Vehicle(0) : nullptr;
    if (v && v->ParamCopy().inRange) {
      q.group = v->ParamCopy().group;
      q.address = v->ParamCopy().address;
    }
  }
  port_.step.store(112);
  // An unknown group can give an out-of-range position (for example -1), and clamping turns it
  // into 0 so that FileGroup, Group and Group(position) stay in bounds.
  const int position = std::clamp(port_.groups.Position(group), 0, kGroupPositions - 1);
  // A position flagged in FileGroup takes the set of group minus FirstGroup, floored at 0; any
  // other position takes the general set.
  const sWszystkiePliki& set =
      cfg_.FileGroup[position] ? port_.pliki->Group(std::max(0, group - cfg_.FirstGroup)) : port_.pliki->General();
  // One test-set vehicle anywhere in the group leaves the bank fields at their defaults for every
  // round of this turn.
  bool testSet = false;
  if (TGrupa* g = ctx_.Group(irda ? 0 : position)) {
    for (int c = 0; c < kVehicleSlots && !testSet; ++c)
      if (TKBX3000* v = g->Vehicle(c)) testSet = (v->ParamCopy().type.typ & file_set::kSelectorMask) == file_set::kTest;
  }
  if (!testSet) FillFileSetFields(q, set);
  // An addressed query expects one answer, IrDA expects all slots, and otherwise the position's
  // configured vehicle count is used.
  const int vehicles = q.address != 0 ? 1 : (irda ? kVehicleSlots : cfg_.Group[position]);

  // Termination is checked only between rounds, so a round that has started finishes its send and
  // collection.
  for (int r = 0; r < rounds && !port_.Terminated(); ++r) {
    PresenceRound(q, vehicles);
    port_.step.store(2);
    port_.Status("");
    port_.step.store(3);
    if (!port_.Terminated()) {
      // With retry set, this waits until the lock is taken or the port stops. An exception from
      // the update is logged and swallowed, so the remaining rounds still run.
      TakeRegisterLock("ObsluzGrupe", [this] {
        try {
          AktualizacjaBazy();
        } catch (const std::exception& e) {
          port_.Event(std::string("AktualizacjaBazy() - Wyjatek!!!- Message=") + e.what(), log_kind::kDayFile);
        }
      }, true);
    }
  }
  port_.step.store(4);
  return {group, position, onRequest};
}

// The window is offset/8 + n*slot/8 + 2; for example offset 80, slot 16 and 10 vehicles give 10 +
// 20 + 2 = 32. Mode 1 doubles it because that mode collects twice.
int PresenceRounds::ServiceWindowMs(bool single) const {
  const bool irda = cfg_.IrdaMode();
  int n;
  if (irda) {
    n = single ? 1 : 0;
  } else if (single) {
    n = 1;
  } else {
    // Outside single mode, n is the configured count of the next configured group after the
    // masters; a position out of range gives n = 0.
    const int position = port_.groups.Position(port_.groups.NextConfigured(port_.groups.Masters()));
    n = position >= 0 && position < kGroupPositions ? cfg_.Group[position] : 0;
  }
  int window = queryOffset_.load() / 8 + n * querySlot_.load() / 8 + 2;
  if (cfg_.Kod_Zuzoduriro == 1) window *= 2;
  return window;
}

// Each try waits up to 100 ms for the named lock. On a miss it sleeps 50 ms and logs the last
// holder; without retry it returns without ever running work.
void PresenceRounds::TakeRegisterLock(const char* who, const std::function<void()>& work, bool retry) {
  while (!port_.Terminated()) {
    NamedLock lock(kMutexRegisterUpdate, std::chrono::milliseconds(kRegisterLockMs));
    if (lock.Owns()) {
      SetHolder(std::string(who) + "; Watek:" + std::to_string(port_.number));
      work();
      return;
    }
    port_.Sleep(kRegisterRetryMs);
    port_.Event(std::string(who) + "() - WaitForSingleObject!!! - " + Holder(), log_kind::kDayFile);
    if (!retry) return;
  }
}

// answerOffset and slotWidth keep PresenceQuery's defaults here; only the addressing, day type and
// banks are set.
PresenceQuery PresenceRounds::QueryFor(const sParamPojazdu& p, uint8_t type) const {
  PresenceQuery q;
  q.type = type;
  q.group = p.group;
  q.address = p.address;
  q.dayType = port_.dayType.load();
  // A single poll carries the bus's own set, the test set included (only a group round with a
  // test bus in it goes without).
  if (port_.pliki) FillFileSetFields(q, port_.pliki->SetOf(p));
  return q;
}

void PresenceRounds::PresenceRound(const PresenceQuery& base, int vehicles) {
  const bool loc = port_.turn.OnRequest();
  // These atomics let ServiceWindowMs, on any thread, size its window from the query last sent.
  queryOffset_.store(base.answerOffset);
  querySlot_.store(base.slotWidth);
  const int window = AnswerWindowMs(base.answerOffset, base.slotWidth, vehicles);
  // 1000 bytes hold some fifty answers; a larger group must not lose the rest of its slots.
  const int byteLimit = std::max(kRoundByteLimit, vehicles * kLongAnswerBytes);
  // Every collection starts 10 ms after its query; the link sleeps that out in the window's wait.
  const auto collect = [&](uint8_t mask) {
    const ReceiveResult r = port_.link.Receive(base.group, base.address, mask, window, LimitMode::kTime, byteLimit, 10);
    // In IrDA mode, a successful collection is followed by a 100 ms pause.
    if (cfg_.IrdaMode() && r.code == 0) port_.Sleep(100);
  };
  PresenceQuery coded = base;
  coded.codedFollows = true;
  // Mode 0 sends the plain query and collects once. Mode 1 sends the codedFollows copy with mask 0
  // and collects, then sends the base with the coded mask and collects again. Mode 2 sends both
  // back to back and collects only under the coded mask. Any other value sends nothing.
  switch (cfg_.Kod_Zuzoduriro) {
    case 0:
      port_.link.SendPresenceQuery(base, 0, loc);
      collect(0);
      break;
    case 1:
      port_.link.SendPresenceQuery(coded, 0, loc);
      collect(0);
      port_.link.SendPresenceQuery(base, frame::kCodedMask, loc);
      collect(frame::kCodedMask);
      break;
    case 2:
      port_.link.SendPresenceQuery(coded, 0, loc);
      port_.link.SendPresenceQuery(base, frame::kCodedMask, loc);
      collect(frame::kCodedMask);
      break;
    default:
      break;
  }
}

// This runs inside TakeRegisterLock from Poll. An out-of-range position or a missing group returns
// before any slot is cleared, so those answers wait in the table.
void PresenceRounds::AktualizacjaBazy() {
  const bool irda = cfg_.IrdaMode();
  const int position = irda ? 0 : port_.groups.Position(servedGroup_);
  if (position < 0 || position >= kGroupPositions) return;
  TGrupa* grupa = ctx_.Group(position);
  if (!grupa) return;
  auto& table = port_.link.GrupaPojazdow();
  if (irda) {
    TKBX3000* v = grupa->Vehicle(0);
    sParamPojazdu& slot = table[0][0];
    if (v) {
      // The IrDA slot [0][0] is cleared whether or not a vehicle is present.
      if (slot.answered) v->Odpowiedzial(port_.number, slot);
      else v->NieOdpowiedzial(port_.number);
    }
    slot.answered = 0;
    return;
  }
  const int count = cfg_.Group[position];
  // The loop is capped at kVehicleSlots even if the configured count is larger.
  for (int i = 0; i < count && i < kVehicleSlots; ++i) {
    TKBX3000* v = grupa->Vehicle(i);
    sParamPojazdu& slot = table[position][i];
    const std::string where = "Form1->mGrupy[" + std::to_string(position) + "]->Pojazd[" + std::to_string(i) + "]->";
    if (v && slot.answered) {
      try {
        v->Odpowiedzial(port_.number, slot);
      } catch (const std::exception& e) {
        port_.Event(where + "Odpowiedzial(GrupaPojazdow[Grupa][i]," + std::to_string(port_.number) +
                        ") - Wyjatek!!!- Message=" + e.what(),
                    log_kind::kDayFile);
      }
    } else if (v && v != port_.vehicleInProgramming.load()) {
      try {
        v->NieOdpowiedzial(port_.number);
      } catch (const std::exception& e) {
        port_.Event(where + "NieOdpowiedzial(" + std::to_string(port_.number) + ") - Wyjatek!!!- Message=" + e.what(),
                    log_kind::kDayFile);
      }
    }
    // The flag is cleared for every slot visited, even when the slot is empty or a call threw, so
    // the next round starts with no stale answers.
    slot.answered = 0;
  }
}

// Makes up to three tries, each with a fresh copy of the vehicle's parameters, a purged port and a
// 10 ms receive. A type other than the three handled ones never finishes, so it always uses all
// tries and returns 1.
int PresenceRounds::PytaniePojazd(TKBX3000& v, uint8_t type) {
  bool finished = false;
  const bool loc = port_.turn.OnRequest();
  for (int t = 0; t < kPollTries && !finished && !port_.Terminated(); ++t) {
    const sParamPojazdu p = v.ParamCopy();
    port_.line.PurgeCommPort();
    port_.link.SendPresenceQuery(QueryFor(p, type), p.mask, loc);
    const ReceiveResult r = port_.link.Receive(p.group, p.address, p.mask, kPollLimitMs, LimitMode::kTime, 100);
    if (type == frame::kQuery && r.code == 0) {
      if (!port_.Terminated()) {
        // Without retry, a busy lock leaves the answers in the table for the next update. In
        // non-IrDA mode, position 0 is never booked here, and every answered slot of the group is
        // booked, not only v's.
        TakeRegisterLock("PytaniePojazd", [&] {
          try {
            auto& table = port_.link.GrupaPojazdow();
            if (cfg_.IrdaMode()) {
              sParamPojazdu& slot = table[0][0];
              if (slot.answered) v.Odpowiedzial(port_.number, slot);
              else v.NieOdpowiedzial(port_.number);
              slot.answered = 0;
            } else {
              const int position = port_.groups.Position(p.group);
              TGrupa* grupa = ctx_.Group(position);
              if (grupa && position > 0 && position < kGroupPositions) {
                for (int i = 0; i < kVehicleSlots; ++i) {
                  sParamPojazdu& slot = table[position][i];
                  if (!slot.answered) continue;
                  if (TKBX3000* w = grupa->Vehicle(i)) w->Odpowiedzial(port_.number, slot);
                  slot.answered = 0;
                }
              }
            }
          } catch (const std::exception& e) {
            port_.Event(std::string("PytaniePojazd() - Wyjatek!!!- Message=") + e.what(), log_kind::kDayFile);
          }
        }, false);
      }
      // A plain query counts as answered only once the vehicle's held-back bit is clear; an answer
      // while held back leads to another try.
      finished = (v.ParamCopy().status & status_bit::kHeldBack) == 0;
    } else if (type == frame::kQueryTwx) {
      finished = r.code == 0 && r.type == frame::kAnswerTwx;
    } else if (type == frame::kQueryMote) {
      finished = r.code == 0 && r.type == frame::kAnswerMote;
    }
  }
  return finished ? 0 : 1;
}

}  // namespace vkt
