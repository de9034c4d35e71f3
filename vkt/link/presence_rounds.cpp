// Presence rounds: the group query and its answer window, single polls of one vehicle, and the
// hand-over of the answers to the vehicle register under its lock.
#include <algorithm>
#include <exception>
#include <mutex>

#include "common/named_mutex.h"
#include "vkt/core/event_log.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/depot/pliki.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/link/tran.h"

namespace vkt {
namespace {

constexpr int kPollTries = 3;
constexpr int kPollLimitMs = 10;
constexpr int kRegisterLockMs = 100;
constexpr int kRegisterRetryMs = 50;
constexpr int kRoundByteLimit = 1000;
constexpr int kLongAnswerBytes = 24;  // a long answer with preamble, escapes and checks

// The text naming the holder of the register lock, shared by all threads for the time-out line.
std::mutex holderLock;
std::string holderText;

void SetHolder(std::string text) {
  std::lock_guard lock(holderLock);
  holderText = std::move(text);
}
std::string Holder() {
  std::lock_guard lock(holderLock);
  return holderText;
}

}  // namespace

void transm::TakeRegisterLock(const char* who, const std::function<void()>& work, bool retry) {
  while (!Terminated()) {
    NamedLock lock(kMutexRegisterUpdate, std::chrono::milliseconds(kRegisterLockMs));
    if (lock.Owns()) {
      SetHolder(std::string(who) + "; Watek:" + std::to_string(port_));
      work();
      return;
    }
    Sleep(kRegisterRetryMs);
    Event(std::string(who) + "() - WaitForSingleObject!!! - " + Holder(), log_kind::kDayFile);
    if (!retry) return;
  }
}

void transm::FillFileSetFields(PresenceQuery& q, const sWszystkiePliki& set) const {
  // The two timetable banks the set holds, so a vehicle can see which bank is due.
  q.firstNumber = set[0].date;
  q.firstFlag = set[0].number;
  q.secondNumber = set[1].date;
  q.secondFlag = set[1].number;
}

PresenceQuery transm::QueryFor(const sParamPojazdu& p, uint8_t type) const {
  PresenceQuery q;
  q.type = type;
  q.group = p.group;
  q.address = p.address;
  q.dayType = dayType_.load();
  // A single poll carries the bus's own set, the test set included (only a group round with a
  // test bus in it goes without).
  if (pliki_) FillFileSetFields(q, pliki_->SetOf(p));
  return q;
}

void transm::PresenceRound(int group, int position, const PresenceQuery& base, int vehicles) {
  (void)position;
  const bool loc = OnRequest();
  queryOffset_.store(base.answerOffset);
  querySlot_.store(base.slotWidth);
  const int window = AnswerWindowMs(base.answerOffset, base.slotWidth, vehicles);
  // 1000 bytes hold some fifty answers; a larger group must not lose the rest of its slots.
  const int byteLimit = std::max(kRoundByteLimit, vehicles * kLongAnswerBytes);
  // Every collection starts 10 ms after its query; the link sleeps that out in the window's wait.
  const auto collect = [&](uint8_t mask) {
    const ReceiveResult r = link_->Receive(base.group, base.address, mask, window, LimitMode::kTime, byteLimit, 10);
    if (cfg_.IrdaMode() && r.code == 0) Sleep(100);
  };
  PresenceQuery coded = base;
  coded.codedFollows = true;
  switch (cfg_.Kod_Zuzoduriro) {
    case 0:
      link_->SendPresenceQuery(base, 0, loc);
      collect(0);
      break;
    case 1:
      link_->SendPresenceQuery(coded, 0, loc);
      collect(0);
      link_->SendPresenceQuery(base, frame::kCodedMask, loc);
      collect(frame::kCodedMask);
      break;
    case 2:
      link_->SendPresenceQuery(coded, 0, loc);
      link_->SendPresenceQuery(base, frame::kCodedMask, loc);
      collect(frame::kCodedMask);
      break;
    default:
      break;
  }
  (void)group;
}

void transm::AktualizacjaBazy() {
  const bool irda = cfg_.IrdaMode();
  const int position = irda ? 0 : servedGroup_ - firstGroupLess1_;
  if (position < 0 || position >= kGroupPositions) return;
  TGrupa* grupa = ctx_.Group(position);
  if (!grupa) return;
  auto& table = link_->GrupaPojazdow();
  if (irda) {
    TKBX3000* v = grupa->Vehicle(0);
    sParamPojazdu& slot = table[0][0];
    if (v) {
      if (slot.answered) v->Odpowiedzial(port_, slot);
      else v->NieOdpowiedzial(port_);
    }
    slot.answered = 0;
    return;
  }
  const int count = cfg_.Group[position];
  for (int i = 0; i < count && i < kVehicleSlots; ++i) {
    TKBX3000* v = grupa->Vehicle(i);
    sParamPojazdu& slot = table[position][i];
    const std::string where = "Form1->mGrupy[" + std::to_string(position) + "]->Pojazd[" + std::to_string(i) + "]->";
    if (v && slot.answered) {
      try {
        v->Odpowiedzial(port_, slot);
      } catch (const std::exception& e) {
        Event(where + "Odpowiedzial(GrupaPojazdow[Grupa][i]," + std::to_string(port_) + ") - Wyjatek!!!- Message=" +
                  e.what(), log_kind::kDayFile);
      }
    } else if (v && v != vehicleInProgramming_.load()) {
      try {
        v->NieOdpowiedzial(port_);
      } catch (const std::exception& e) {
        Event(where + "NieOdpowiedzial(" + std::to_string(port_) + ") - Wyjatek!!!- Message=" + e.what(),
              log_kind::kDayFile);
      }
    }
    slot.answered = 0;
  }
}

int transm::PytaniePojazd(TKBX3000& v, uint8_t type) {
  bool finished = false;
  const bool loc = OnRequest();
  for (int t = 0; t < kPollTries && !finished && !Terminated(); ++t) {
    const sParamPojazdu p = v.ParamCopy();
    port_line_->PurgeCommPort();
    link_->SendPresenceQuery(QueryFor(p, type), p.mask, loc);
    const ReceiveResult r = link_->Receive(p.group, p.address, p.mask, kPollLimitMs, LimitMode::kTime, 100);
    if (type == frame::kQuery && r.code == 0) {
      if (!Terminated()) {
        TakeRegisterLock("PytaniePojazd", [&] {
          try {
            auto& table = link_->GrupaPojazdow();
            if (cfg_.IrdaMode()) {
              sParamPojazdu& slot = table[0][0];
              if (slot.answered) v.Odpowiedzial(port_, slot);
              else v.NieOdpowiedzial(port_);
              slot.answered = 0;
            } else {
              const int position = p.group - firstGroupLess1_;
              TGrupa* grupa = ctx_.Group(position);
              if (grupa && position > 0 && position < kGroupPositions) {
                for (int i = 0; i < kVehicleSlots; ++i) {
                  sParamPojazdu& slot = table[position][i];
                  if (!slot.answered) continue;
                  if (TKBX3000* w = grupa->Vehicle(i)) w->Odpowiedzial(port_, slot);
                  slot.answered = 0;
                }
              }
            }
          } catch (const std::exception& e) {
            Event(std::string("PytaniePojazd() - Wyjatek!!!- Message=") + e.what(), log_kind::kDayFile);
          }
        }, false);
      }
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
