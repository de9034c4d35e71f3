// One turn of a transmission thread: presence rounds over a group, the hand-over of the answers
// to the register, and the work on every vehicle of the group that this port serves.
#include <algorithm>
#include <exception>
#include <mutex>

#include "common/named_mutex.h"
#include "vkt/core/event_log.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/core/texts.h"
#include "vkt/depot/depot_tree.h"
#include "vkt/depot/device_lists.h"
#include "vkt/depot/file_kinds.h"
#include "vkt/depot/pliki.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/fleet/register_context.h"
#include "vkt/link/tran.h"
#include "vkt/link/info.h"
#include "vkt/link/write_gates.h"

namespace vkt {
namespace {

// PytaniePojazd makes at most this many send-and-receive exchanges with one vehicle before
// reporting failure.
constexpr int kPollTries = 3;
constexpr int kPollLimitMs = 10;
// Each attempt in TakeRegisterLock waits this long for the named lock, then sleeps
// kRegisterRetryMs before logging and trying again.
constexpr int kRegisterLockMs = 100;
constexpr int kRegisterRetryMs = 50;
constexpr int kRoundByteLimit = 1000;
// Scales the round's byte limit. For example, 60 vehicles need 60 * 24 = 1440 bytes, which is more
// than kRoundByteLimit.
constexpr int kLongAnswerBytes = 24;  // a long answer with preamble, escapes and checks

// The text naming the holder of the register lock, shared by all threads for the time-out line.
std::mutex holderLock;
// The text is never cleared on release, so a time-out line names the last thread that took the
// lock, not necessarily the current owner.
std::string holderText;

void SetHolder(std::string text) {
  std::lock_guard lock(holderLock);
  holderText = std::move(text);
}
// Returns a copy taken under holderLock, so a reader never sees a string half-written by
// SetHolder.
std::string Holder() {
  std::lock_guard lock(holderLock);
  return holderText;
}

// Device flags of the controller (bits 0-1 of configuration byte 53).
uint8_t DeviceFlags(const TKBX3000& v) { return v.Konfig().family53; }

// True when the vehicle state records a nonzero date for its assignedKind5 entry. RunTasks then
// keeps a kRk write order, and AcknowledgeConfiguration sends nothing.
bool SecondAdvert(const TKBX3000& v) { return v.Stan().assignedKind5.date != 0; }

}  // namespace

// Each attempt waits up to kRegisterLockMs for the named lock kMutexRegisterUpdate. On success,
// work runs while the lock is held, and the lock is released when the attempt's scope ends. With
// retry false, one failed attempt ends the call and work never runs. With retry true, attempts go
// on until the thread is terminated.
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

// Copies the date and number of entries 0 and 1 of the set into the query. Each entry's date goes
// to the Number field and its number to the Flag field.
void transm::FillFileSetFields(PresenceQuery& q, const sWszystkiePliki& set) const {
  // The two timetable banks the set holds, so a vehicle can see which bank is due.
  q.firstNumber = set[0].date;
  q.firstFlag = set[0].number;
  q.secondNumber = set[1].date;
  q.secondFlag = set[1].number;
}

// Builds a query addressed to one vehicle from its parameter copy. The file-set fields are filled
// only when pliki_ is set.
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

// Runs `rounds` presence rounds for one group, hands each round's answers to the register, then
// serves the group's vehicles unless the turn was on request. The step_ values mark how far the
// turn has got.
void transm::ObsluzGrupe(int group, int rounds) {
  step_.store(1);
  // Zero or negative counts become 1, so at least one round always runs.
  rounds = std::max(rounds, 1);
  const bool onRequest = request_.load() || nested_.load();
  const uint8_t type = onRequest ? frame::kQueryOnRequest : frame::kQuery;
  const bool irda = cfg_.IrdaMode();
  // On request and outside IrDA, the group argument is replaced by the next configured group after
  // mastersGroup_. That group is stored back, so successive on-request turns move through the
  // groups.
  if (onRequest && !irda) {
    group = NextConfiguredGroup(mastersGroup_.load());
    mastersGroup_.store(static_cast<uint8_t>(group));
  }
  // AktualizacjaBazy derives its position from servedGroup_, so it must be set before any round
  // runs.
  servedGroup_ = group;
  PresenceQuery q;
  q.type = type;
  q.group = static_cast<uint8_t>(group);
  q.address = 0;
  q.dayType = dayType_.load();
  step_.store(111);
  // In IrDA mode, an in-range vehicle 0 turns the round into a single-vehicle query with that
  // vehicle's own group and address.
  if (irda) {
    TGrupa* view = ctx_.Group(0);
    TKBX3000* v = view ? view->Vehicle(0) : nullptr;
    if (v && v->ParamCopy().inRange) {
      q.group = v->ParamCopy().group;
      q.address = v->ParamCopy().address;
    }
  }
  step_.store(112);
  // The position indexes the per-group configuration. For example, group 7 with firstGroupLess1_ 4
  // gives position 3; groups outside the range land on the first or last position.
  const int position = std::clamp(group - firstGroupLess1_, 0, kGroupPositions - 1);
  // A group flagged in FileGroup uses its own set, indexed from FirstGroup and never below 0.
  // Every other group uses the general set.
  const sWszystkiePliki& set =
      cfg_.FileGroup[position] ? pliki_->Group(std::max(0, group - cfg_.FirstGroup)) : pliki_->General();
  bool testSet = false;
  // The search stops at the first vehicle whose type selector is the test set. A group holding one
  // goes without file-set fields.
  if (TGrupa* g = ctx_.Group(irda ? 0 : position)) {
    for (int c = 0; c < kVehicleSlots && !testSet; ++c)
      if (TKBX3000* v = g->Vehicle(c)) testSet = (v->ParamCopy().type.typ & file_set::kSelectorMask) == file_set::kTest;
  }
  if (!testSet) FillFileSetFields(q, set);
  // A query addressed to one vehicle expects one answer slot. Otherwise IrDA expects every slot,
  // and a normal group expects its configured vehicle count.
  const int vehicles = q.address != 0 ? 1 : (irda ? kVehicleSlots : cfg_.Group[position]);

  for (int r = 0; r < rounds && !Terminated(); ++r) {
    PresenceRound(group, position, q, vehicles);
    step_.store(2);
    Status("");
    step_.store(3);
    if (!Terminated()) {
      // The answers are handed over under the register lock with retry, so the thread waits for it
      // unless terminated. An exception from the update is logged instead of ending the turn.
      TakeRegisterLock("ObsluzGrupe", [this] {
        try {
          AktualizacjaBazy();
        } catch (const std::exception& e) {
          Event(std::string("AktualizacjaBazy() - Wyjatek!!!- Message=") + e.what(), log_kind::kDayFile);
        }
      }, true);
    }
  }
  step_.store(4);
  // An on-request turn only collects presence; no vehicle is served.
  if (onRequest) return;
  step_.store(5);
  TGrupa* grupa = ctx_.Group(irda ? 0 : position);
  if (!grupa) return;
  const int slots = irda ? 1 : cfg_.Group[position];
  for (int c = 0; c < slots && !Terminated(); ++c) {
    // ServeVehicle returns false only on a localization port outside IrDA, and that skips the
    // group's remaining slots.
    if (!ServeVehicle(*grupa, group, c)) break;
  }
}

// Publishes the round's answer offset and slot width, then sends the presence query or queries in
// the form Kod_Zuzoduriro selects. Any value other than 0, 1 or 2 sends nothing.
void transm::PresenceRound(int group, int position, const PresenceQuery& base, int vehicles) {
  (void)position;
  const bool loc = request_.load() || nested_.load();
  queryOffset_.store(base.answerOffset);
  querySlot_.store(base.slotWidth);
  // The collection window is computed from the offset, the slot width and the number of expected
  // answers.
  const int window = AnswerWindowMs(base.answerOffset, base.slotWidth, vehicles);
  // 1000 bytes hold some fifty answers; a larger group must not lose the rest of its slots.
  const int byteLimit = std::max(kRoundByteLimit, vehicles * kLongAnswerBytes);
  // Every collection starts 10 ms after its query; the link sleeps that out in the window's wait.
  const auto collect = [&](uint8_t mask) {
    const ReceiveResult r = link_->Receive(base.group, base.address, mask, window, LimitMode::kTime, byteLimit, 10);
    // In IrDA mode, a receive that returns code 0 is followed by a 100 ms pause.
    if (cfg_.IrdaMode() && r.code == 0) Sleep(100);
  };
  PresenceQuery coded = base;
  coded.codedFollows = true;
  switch (cfg_.Kod_Zuzoduriro) {
    case 0:
      link_->SendPresenceQuery(base, 0, loc);
      collect(0);
      break;
    // Mode 1 collects twice: first the answers to the query marked codedFollows with mask 0, then
    // the answers to the plain query sent with the coded mask.
    case 1:
      link_->SendPresenceQuery(coded, 0, loc);
      collect(0);
      link_->SendPresenceQuery(base, frame::kCodedMask, loc);
      collect(frame::kCodedMask);
      break;
    // Mode 2 sends both queries back to back and makes a single collection under the coded mask.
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

// Reports each configured vehicle of the served group as answered or silent from the link's answer
// table, then clears the slot's answered flag for the next round. A position out of range, or a
// missing group, returns with the table untouched.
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
      // The IrDA branch has no local try, so an exception here reaches the caller's handler in
      // ObsluzGrupe.
      if (slot.answered) v->Odpowiedzial(port_, slot);
      else v->NieOdpowiedzial(port_);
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
    // Cleared whether or not the vehicle exists, so a stale answer never carries into the next
    // round.
    slot.answered = 0;
  }
}

// Sends a query of the given type to one vehicle and reads its answer. Returns 0 when the attempt
// ends as finished and 1 after kPollTries unfinished attempts. Query types other than the three
// handled never finish.
int transm::PytaniePojazd(TKBX3000& v, uint8_t type) {
  bool finished = false;
  const bool loc = request_.load() || nested_.load();
  for (int t = 0; t < kPollTries && !finished && !Terminated(); ++t) {
    // A fresh copy is taken on each try, because the register may have changed the vehicle's
    // parameters in between.
    const sParamPojazdu p = v.ParamCopy();
    port_line_->PurgeCommPort();
    link_->SendPresenceQuery(QueryFor(p, type), p.mask, loc);
    const ReceiveResult r = link_->Receive(p.group, p.address, p.mask, kPollLimitMs, LimitMode::kTime, 100);
    if (type == frame::kQuery && r.code == 0) {
      if (!Terminated()) {
        // With retry false, a lock not obtained within one wait leaves the answers in the table
        // for the next group update.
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
                  // Only answered slots are passed on. Unlike AktualizacjaBazy, a silent vehicle
                  // is not reported here.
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
      // A plain query counts as finished once the vehicle is no longer held back, which can only
      // change after the register has taken the answers.
      finished = (v.ParamCopy().status & status_bit::kHeldBack) == 0;
    } else if (type == frame::kQueryTwx) {
      finished = r.code == 0 && r.type == frame::kAnswerTwx;
    } else if (type == frame::kQueryMote) {
      finished = r.code == 0 && r.type == frame::kAnswerMote;
    }
  }
  return finished ? 0 : 1;
}

// Serves slot c of the group. Step markers are group * 1000 + c * 100 plus 6 to 10; for example,
// group 3 slot 2 gives 3206 to 3210. Returns true in every case but a localization port outside
// IrDA.
bool transm::ServeVehicle(TGrupa& grupa, int group, int c) {
  const int base = group * 1000 + c * 100;
  step_.store(base + 6);
  TKBX3000* v = grupa.Vehicle(c);
  if (!v) return true;
  // Per-port arrays are indexed from 0, while ports are numbered from 1.
  const int i = port_ - 1;
  // A block on the serving port would otherwise keep the vehicle out of service for as long as
  // it stays in range: its expiry is checked before the vehicle is judged.
  if (v->inRange[i] && v->blocked[i] && v->ownerPort == port_) v->ReleaseExpiredBlocks();
  if (ServeBarOn(*v, port_) != ServeBar::kNone) return true;
  step_.store(base + 7);
  v->UpdateContactTimes(port_);
  v->ReleaseExpiredBlocks();
  VehicleServiceState& s = ctx_.vehicles.For(v);
  const bool service = ctx_.reg.serviceMode.load();
  // A vehicle limited to service mode is skipped outside service mode.
  if (s.serviceModeOnly && !service) return true;
  if (cfg_.PortLokalizacja[i] && !cfg_.IrdaMode()) return false;
  step_.store(base + 8);
  // Reset for each pass, so AcknowledgeConfiguration can send its mark at most once per pass.
  s.configAcknowledged = 0;
  RunTasks(*v, s, group);
  // A protected bank is polled again. Once the vehicle is no longer held back, a configuration
  // read is ordered and the protection is dropped.
  if (v->bankProtection) {
    PytaniePojazd(*v, frame::kQuery);
    if ((v->ParamCopy().status & status_bit::kHeldBack) == 0) {
      v->Zlecenia()[zlecenie::kReadConfig] = 1;
      v->bankProtection = 0;
    }
  }
  step_.store(base + 9);
  if (s.inService) {
    s.inService = 0;
    ctx_.Display().VehicleDone(*v);
  }
  step_.store(base + 10);
  return true;
}

// RunTasks passes a = 0 for kinds 0 and 1 and a = 2 for kinds 2 and 3. The result is the kind
// whose write is considered.
int transm::ChooseBank(const TKBX3000& v, const VehicleServiceState& s, int a) const {
  const bool hold[2] = {s.hold[a] != 0, s.hold[a + 1] != 0};
  return ChooseBankOf(v, hold, a, cfg_.NoProgRJ, ctx_.reg.serviceMode.load());
}

// Polls for the extra device only on every period-th call; in between, it returns bit 15 of the
// device word. For example, with period 3, calls one and two return the cached bit and call three
// polls.
bool transm::DeviceSearch(TKBX3000& v, VehicleServiceState& s, bool mote) {
  int& count = mote ? s.moteSearchCount : s.twxSearchCount;
  int& period = mote ? s.moteSearchPeriod : s.twxSearchPeriod;
  uint16_t& word = mote ? v.moteWord : v.mp3Word;
  ++count;
  if (count >= period) {
    count = 0;
    const bool answered = PytaniePojazd(v, mote ? frame::kQueryMote : frame::kQueryTwx) == 0;
    if (!answered) {
      // A silent mote restarts at the first period. A silent TWX waits one call longer each time,
      // wrapping at 50: a period of 49 becomes 0, which makes the next call poll.
      period = mote ? VehicleServiceState::kFirstSearchPeriod : (period + 1) % 50;
      word &= static_cast<uint16_t>(~0x8000);
      return false;
    }
    period = VehicleServiceState::kFirstSearchPeriod;
    word |= 0x8000;
    return true;
  }
  return (word & 0x8000) != 0;
}

// Returns true, with an event logged, when the controller does not take this file kind or the KZT
// Norden configuration rejects it for the controller's device flags. Callers then drop the order.
bool transm::KindRefused(TKBX3000& v, int kind, const char* what) {
  std::string model;
  const std::string& shortName = pliki_->Names().shortName[kind];
  if (!v.TypSterownika(kind, &model)) {
    Event(Where(v) + "- Plik " + shortName + ": nie jest obsługiwany przez " + model, log_kind::kEvent);
    return true;
  }
  if (cfg_.VktKztNorden && !KztNordenTakes(kind, DeviceFlags(v))) {
    Event(Where(v) + what + shortName + " niedostepne w aplikacji KZT Norden", log_kind::kEvent);
    return true;
  }
  return false;
}

// Records which vehicle the next download or programming concerns, and is called before each one.
void transm::RecordDownloadState(const TKBX3000& v) {
  dl_.address = v.ParamCopy().address;
  dl_.group = v.ParamCopy().group;
  dl_.PojNr = v.ParamCopy().PojNr;
}

// Visits each file kind in turn. In each pass it may run one forced download and one delete or
// write task. Returns the last result; the first negative result marks the vehicle held back and
// stops the loop.
int transm::RunTasks(TKBX3000& v, VehicleServiceState& s, int group) {
  (void)group;
  const bool service = ctx_.reg.serviceMode.load();
  int result = 0;
  for (int i = 0; i < kFileKinds && !Terminated(); ++i) {
    sZlecenia& z = v.Zlecenia();
    int op = -1;
    // A configuration read comes first. Report and black-box reads run only when the temporary
    // folder is usable. The op is recomputed on every pass, so after one order is cleared the next
    // pending one runs in a later pass.
    if (z[zlecenie::kReadConfig]) op = 4;
    else if (ctx_.tempFolderOk.load()) {
      if (z[zlecenie::kDownloadReport]) op = 0;
      else if (z[zlecenie::kBlackBox1]) op = 2;
      else if (z[zlecenie::kBlackBox2]) op = 3;
    }
    const int del = zlecenie::kDeleteAll + i;
    bool writeConsidered = true;
    // For kinds 0 to 3 with no forced read or deletion pending, a write is considered only for the
    // bank ChooseBank selects.
    if (i < 4 && op < 0 && !z[del]) writeConsidered = ChooseBank(v, s, i < 2 ? 0 : 2) == i;
    if (i == file_kind::kMp3 || i == file_kind::kMote) {
      const bool mote = i == file_kind::kMote;
      if (!mote) z[del] = 0;
      // When the device search fails, the kind is skipped, including any list read it would have
      // ordered.
      if (!DeviceSearch(v, s, mote)) continue;
      if (!mote && z[zlecenie::kReadMp3List]) op = 7;
      if (mote && z[zlecenie::kReadMoteList]) op = 8;
    }
    bool task = false;
    bool deletion = false;
    uint8_t deleteValue = 0;
    if (z[del]) {
      if (KindRefused(v, i, " - Kasownie pliku ")) {
        z[del] = 0;
        continue;
      }
      task = true;
      deletion = true;
      deleteValue = z[del];
    } else if (z[zlecenie::kWrite + i] && writeConsidered) {
      // A bus with its own advertisement keeps its order though its file set has none.
      const bool ownAdvert = i == file_kind::kRk && SecondAdvert(v);
      // A write order for a kind with no due file is dropped, unless the bus has its own
      // advertisement.
      if (!ownAdvert && !pliki_->HasDueFile(i, v.ParamCopy())) z[zlecenie::kWrite + i] = 0;
      const bool available = ownAdvert || pliki_->HasDueFile(i, v.ParamCopy()) || service;
      if (z[zlecenie::kWrite + i] && available) {
        if (KindRefused(v, i, " - Programowanie pliku ")) {
          z[zlecenie::kWrite + i] = 0;
          continue;
        }
        // Writes wait until no forced read is pending this pass and the port is allowed to write
        // the kind. The order then moves to the kDiffers flag.
        if (op < 0 && PortWritesKind(FileKinds()[i].writeAutomatically, cfg_.PortProgramuj[port_ - 1], service)) {
          task = true;
          z[zlecenie::kWrite + i] = 0;
          z[zlecenie::kDiffers + i] = 1;
        }
      }
    }
    if (op < 0 && !task) continue;
    RecordDownloadState(v);
    v.SetInService(true);
    v.Repaint();
    if (op >= 0) result = ForcedDownload(v, s, op);
    if (task) {
      if (result < 0) {
        // The forced download failed: the bus is marked like after any other failure.
        v.SetInService(false);
        v.Repaint();
        v.EditParam([](sParamPojazdu& p) { p.status |= status_bit::kHeldBack; });
        break;
      }
      // A configuration read follows the programming unless the bank is protected.
      if (!pliki_->BankProtected(v.Konfig(), i, v.bankProtection)) z[zlecenie::kReadConfig] = 1;
      s.inService = 1;
      ctx_.Display().SetFileType(v, i);
      s.programmingDone = 0;
      programming_.store(true);
      ctx_.turnBell.Ring();
      // While this is set, AktualizacjaBazy does not report the vehicle as silent.
      vehicleInProgramming_.store(&v);
      dl_.programKind = i;
      dl_.deleteValue = deleteValue;
      if (!deletion && (i == file_kind::kMp3 || i == file_kind::kMote)) {
        // Works on a copy, so a failed file leaves the stored list whole for a later pass.
        std::vector<std::string> files = i == file_kind::kMp3 ? s.mp3ToWrite : s.moteToWrite;
        for (const std::string& f : files) {
          result = Programuj(v, f);
          if (result < 0) break;
        }
        if (result >= 0) {
          (i == file_kind::kMp3 ? s.mp3ToWrite : s.moteToWrite).clear();
          // The bus now holds the list its index describes. Unbooked, every configuration read
          // would order the list again and the next pass would read the configuration for it.
          const sPlik& index = pliki_->SetOf(v.ParamCopy())[i];
          *v.Stan().Held(i) = sWersja{index.date, index.number};
        }
      } else {
        result = Programuj(v, {});
      }
      programming_.store(false);
      vehicleInProgramming_.store(nullptr);
      ctx_.Display().SetFileType(v, -1);
      // A configuration read ordered by the programming runs at once. Only a non-negative download
      // clears the order and acknowledges the configuration.
      if (v.Zlecenia()[zlecenie::kReadConfig]) {
        dl_.kind = 4;
        RecordDownloadState(v);
        if (Pobierz(v) >= 0) {
          v.Zlecenia()[zlecenie::kReadConfig] = 0;
          AcknowledgeConfiguration(v, s);
        }
      }
    }
    v.SetInService(false);
    v.Repaint();
    if (result < 0) {
      v.EditParam([](sParamPojazdu& p) { p.status |= status_bit::kHeldBack; });
      break;
    }
  }
  return result;
}

// Runs one forced download and, on a zero result, clears the order and does the follow-up for that
// op. Any nonzero result leaves the order set. RunTasks treats only negative results as failures,
// so a positive one is retried on a later pass.
int transm::ForcedDownload(TKBX3000& v, VehicleServiceState& s, int op) {
  s.inService = 1;
  ctx_.Display().SetOperation(v, op);
  dl_.kind = static_cast<uint8_t>(op);
  const int r = Pobierz(v);
  ctx_.Display().SetOperation(v, -1);
  if (r != 0) return r;
  sZlecenia& z = v.Zlecenia();
  switch (op) {
    case 4:
      z[zlecenie::kReadConfig] = 0;
      AcknowledgeConfiguration(v, s);
      break;
    case 2:
    case 3:
      // One successful read ends a request, with or without the guard of the pair. The report
      // program runs once the guarded pair is complete, so the read just done counts as done.
      z[op == 2 ? zlecenie::kBlackBox1 : zlecenie::kBlackBox2] = 0;
      // For example, with both reads and the guard ordered, the first read clears kBlackBox1 only.
      // The second read clears kBlackBox2, which clears the guard and runs the tally.
      if (z[zlecenie::kBlackBoxGuard] && !z[zlecenie::kBlackBox1] && !z[zlecenie::kBlackBox2]) {
        z[zlecenie::kBlackBoxGuard] = 0;
        RunTally(v);
      }
      break;
    case 0:
      z[zlecenie::kDownloadReport] = 0;
      // A downloaded report is always followed by a configuration read.
      z[zlecenie::kReadConfig] = 1;
      break;
    case 7:
    case 8:
      z[op == 7 ? zlecenie::kReadMp3List : zlecenie::kReadMoteList] = 0;
      CompareDeviceList(v, s, op == 8);
      break;
    default:
      break;
  }
  return r;
}

// Compares the vehicle's device list with the index file of its set and stores which files to
// write and to delete. When anything differs, a write is ordered and the held version is moved to
// assigned. A configuration read is ordered in every case that reaches the comparison.
void transm::CompareDeviceList(TKBX3000& v, VehicleServiceState& s, bool mote) {
  const int kind = mote ? file_kind::kMote : file_kind::kMp3;
  uint16_t& word = mote ? v.moteWord : v.mp3Word;
  const sParamPojazdu p = v.ParamCopy();
  if (!pliki_->HasDueFile(kind, p)) {
    // With no due index file, only the MP3 word loses bit 0 and no configuration read is ordered.
    if (!mote) word &= static_cast<uint16_t>(~0x0001);
    return;
  }
  const std::filesystem::path index = JoinFolder(ctx_.depot.root / FolderPath(cfg_.SourcePath[kind]),
                                                 SetSubFolder(p.type.typ, p.group, p.PojNr, cfg_.TestDir)) /
                                      pliki_->SetOf(p)[kind].name;
  const auto& list = mote ? v.moteList : v.mp3List;
  // Each list entry is viewed as 32 bytes.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(list.data()), list.size() * 32);
  const int count = mote ? v.moteCount : v.mp3Count;
  DeviceListPlace place{ctx_.depot.root, &ctx_.log, ctx_.clock().Now()};
  auto& toWrite = mote ? s.moteToWrite : s.mp3ToWrite;
  auto& toDelete = mote ? s.moteToDelete : s.mp3ToDelete;
  try {
    if (mote) {
      MoteFilesToWrite(toWrite, index, bytes, count, p.PojNr, place);
      MoteFilesToDelete(toDelete, index, bytes, count);
    } else {
      Mp3FilesToWrite(toWrite, index, bytes, count, p.PojNr, place);
      Mp3FilesToDelete(toDelete, index, bytes, count);
    }
  } catch (const std::exception& e) {
    Event(Where(v) + " - " + e.what(), log_kind::kErrorEvent);
  }
  if (!toWrite.empty() || !toDelete.empty()) {
    word |= 0x0001;
    v.Repaint();
    v.Zlecenia()[zlecenie::kWrite + kind] = 1;
    sWersja& held = mote ? v.Stan().heldMote : v.Stan().heldMp3;
    sWersja& assigned = mote ? v.Stan().assignedMote : v.Stan().assignedMp3;
    // A held version with a date becomes the assigned one. Held is then reset, so the vehicle
    // counts as holding no list until it is written.
    if (held.date != 0) assigned = held;
    held = sWersja{};
  }
  v.Zlecenia()[zlecenie::kReadConfig] = 1;
}

void transm::AcknowledgeConfiguration(TKBX3000& v, VehicleServiceState& s) {
  // Sends nothing when already acknowledged in this pass, when the controller does not take kRk,
  // or when the bus has its own advertisement.
  if (s.configAcknowledged || !v.TypSterownika(file_kind::kRk) || SecondAdvert(v)) return;
  s.configAcknowledged = 1;
  const uint8_t mark[] = {frame::kTransferMark};
  link_->SendWriteInit(0x5A, v.ParamCopy().group, v.ParamCopy().address, 0xA5, v.ParamCopy().mask, mark);
  Event(Where(v) + " - " + Text(text::kErasingAllFiles), log_kind::kEvent);
}

}  // namespace vkt
