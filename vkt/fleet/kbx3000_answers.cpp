// Presence, ownership, blocking, number changes and the orders raised from answers.
#include <cstdlib>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "common/text.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/core/texts.h"
#include "vkt/fleet/antenna_events.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"

namespace vkt {
namespace {

// Upper bound of a port's answer counter, and also the threshold used when the configured one is
// out of 1…6 or the answer was never seen.
constexpr int kMaxAnswerCount = 6;

// Ports are numbered 1 to kPortCount, and the per-port arrays are indexed with port - 1.
bool ValidPort(int port) { return port >= 1 && port <= kPortCount; }

}  // namespace

bool TKBX3000::InRangeAnywhere() const {
  for (uint8_t r : inRange)
    if (r) return true;
  return false;
}

// Reads the shared-air partners configured for port. Each entry is parsed with atoi, and entries
// outside 1…kPortCount (a non-number gives 0) are dropped. The result only tells whether the port
// has a list at all, so a list of only invalid entries still counts as shared air. ports may be
// null to ask just that.
bool TKBX3000::DivTimeList(int port, std::vector<int>* ports) const {
  const auto& list = ctx_.config.DivTimePort[port - 1];
  if (ports) {
    for (const std::string& entry : list) {
      const int n = std::atoi(entry.c_str());
      if (ValidPort(n)) ports->push_back(n);
    }
  }
  return !list.empty();
}

// Handles one answer of the vehicle on port. The per-port counter gives hysteresis. With a
// threshold of 3, answers take it 1→2→3 and the port enters range at 3. It is capped at 6, and
// NieOdpowiedzial counts it down, so after a long run five misses are needed to leave. Entry on
// the first port raises the entry orders. While the vehicle is in range overall, the answer is
// merged into the stored record and orders are derived from it.
void TKBX3000::Odpowiedzial(int port, const sParamPojazdu& answer) {
  if (!ValidPort(port)) return;
  const int i = port - 1;
  const auto& cfg = ctx_.config;

  int threshold = cfg.PortCntAnswerLocalizer[i];
  // A zero seen flag, or a configured count outside 1…6, falls back to the full six answers.
  if (answer.seen == 0 || threshold < 1 || threshold > kMaxAnswerCount) threshold = kMaxAnswerCount;

  std::vector<int> partners;
  const bool sharesAir = DivTimeList(port, &partners);
  // Without shared air only one port follows the vehicle. The first to answer while there is no
  // owner takes ownership, and answers on any other port are ignored.
  if (!sharesAir) {
    if (ownerPort != port && ownerPort != 0) return;
    ownerPort = static_cast<uint8_t>(port);
  }

  bool newlyInRange = false;
  ++answers[i];
  // Entry happens once per visit on a port, because inRange[i] stays set until NieOdpowiedzial
  // clears it.
  if (answers[i] >= threshold && !inRange[i]) {
    std::string text = PrefixWhere() + " - " + ctx_.jezyk.Text(text::kInRange);
    if (answer.mask) text += "~";
    if (answer.status & status_bit::kRunsBank1) text += ":" + ctx_.kinds[0].shortName;
    if (answer.status & status_bit::kRunsBank2) text += ":" + ctx_.kinds[1].shortName;
    // Line and brigade are shown only when the brigade's low seven bits are nonzero or the line is
    // neither 0 nor 0xFFFF. The brigade's top bit appends the marker text.
    if ((answer.brigade & 0x7F) || (answer.line != 0 && answer.line != 0xFFFF)) {
      text += fmt::format(" L:{} B:{}", answer.line, answer.brigade & 0x7F);
      if (answer.brigade & 0x80) text += "- KONIEC RJ";
    }
    Log(text, log_kind::kEvent, port);

    // A fresh entry resets the failure count and the error limit, and lifts any block on the port
    // before it is marked in range.
    failures[i] = 0;
    errorLimit = cfg.MaxErrorNumber;
    Unblock(port);
    // Computed before inRange[i] is set, so it is true only for the first port to see the vehicle.
    newlyInRange = !InRangeAnywhere();
    inRange[i] = 1;
    UpdateReachability(port, true);
    if (ctx_.onPortState) ctx_.onPortState(*this, port, true);
    if (ctx_.history) ctx_.history->Visit(HistoryId(), port, true, ctx_.Now());
    // If every in-range port had been blocked, ownership is chosen again now that this port is
    // usable.
    if (blockedEverywhere) ChooseOwner(true);
    RecomputeBlockedEverywhere();
    Repaint();
  }
  if (answers[i] > kMaxAnswerCount) answers[i] = kMaxAnswerCount;

  TimetableSwitchCheck(answer);

  // On the first entry the answer is stored as in range and seen, keeping the stored aux, and the
  // entry orders are raised. Otherwise the check date and time are refreshed on every answer, so
  // the config-read interval in OrdersOnEnteringRange counts from the last answer.
  if (newlyInRange) {
    sParamPojazdu r = answer;
    r.inRange = 1;
    r.seen = 1;
    r.aux = param_.aux;
    Aktualizuj(false, port, r);
    OrdersOnEnteringRange(port);
  } else {
    stan_.checkDate = ctx_.TodayWord();
    stan_.checkTime = ctx_.NowTimeWord();
  }

  // Every CntRepeatProgBusyRJ + 1 answers the per-bank due marks are cleared, so OrdersFromAnswer
  // logs "due for writing" again. OrdersOnEnteringRange sets the countdown to 0, so the first
  // answer after entry reloads it.
  if (rjCountdown == 0) {
    rjDue[0] = rjDue[1] = 0;
    rjCountdown = cfg.CntRepeatProgBusyRJ;
  } else {
    --rjCountdown;
  }

  // The answer takes over the vehicle's in-range mark below, and the shared-air owner choice
  // looks at the answer as it stands then.
  uint8_t answerInRange = answer.inRange;
  // The answer is merged only while the vehicle is in range overall. inRange, seen and aux come
  // from the stored record, and a change in the bank bits orders a config read. An unconfirmed
  // vehicle number (Aktualizuj returning true) marks the record held back, which suppresses orders
  // from this answer.
  if (param_.inRange == 1) {
    sParamPojazdu r = answer;
    r.inRange = param_.inRange;
    answerInRange = r.inRange;
    r.seen = param_.seen;
    r.aux = param_.aux;
    if ((r.status ^ param_.status) & status_bit::kBanks) {
      sZlecenia z = zlecenia_;
      z[zlecenie::kReadConfig] = 1;
      UstawZlecenia(2, z);
    }
    if (Aktualizuj(false, port, r)) param_.status |= status_bit::kHeldBack;

    // The alarm is logged and repainted once on its rising edge, and repainted again when it
    // clears. alarmShown holds the edge.
    if ((param_.status & status_bit::kAlarm) && !alarmShown) {
      alarmShown = 1;
      Repaint();
      Log(PrefixWhere() + " - " + ctx_.jezyk.Text(text::kVehicleAlarm), log_kind::kEvent, ownerPort);
    } else if (!(param_.status & status_bit::kAlarm) && alarmShown) {
      alarmShown = 0;
      Repaint();
    }

    if (!(param_.status & status_bit::kHeldBack) && !ctx_.serviceMode.load()) OrdersFromAnswer(port);

    // A bank's differs order is dropped once the vehicle no longer asks for that bank or there is
    // no due file for it.
    if (!((param_.status & status_bit::kAsksBank1) && HasDueFile(0)) && zlecenia_[zlecenie::kDiffers + 0]) {
      sZlecenia z = zlecenia_;
      z[zlecenie::kDiffers + 0] = 0;
      UstawZlecenia(5, z);
    }
    if (!((param_.status & status_bit::kAsksBank2) && HasDueFile(1)) && zlecenia_[zlecenie::kDiffers + 1]) {
      sZlecenia z = zlecenia_;
      z[zlecenie::kDiffers + 1] = 0;
      UstawZlecenia(6, z);
    }
  }

  // With shared air and no owner, this port takes ownership if it is in range and not blocked;
  // otherwise the first such partner in the configured list does. answerInRange is the stored mark
  // when the record was merged above, else the answer's own.
  if (sharesAir && ownerPort == 0 && answerInRange) {
    if (inRange[i] && !blocked[i]) {
      ownerPort = static_cast<uint8_t>(port);
    } else {
      for (int q : partners) {
        if (inRange[q - 1] && !blocked[q - 1]) {
          ownerPort = static_cast<uint8_t>(q);
          break;
        }
      }
    }
  }

  if (param_.inRange == 1 && ctx_.antenna) ctx_.antenna->Record(inRange, param_);
}

// Raises the reads due when the vehicle enters range. A new day orders all three reads. Each read
// is also ordered when its minimum interval is 0, or when the absolute difference between now and
// its last time word exceeds the minimum. Ordering a config read clears configStored, so
// OrdersFromAnswer withdraws write orders until configStored is set again.
void TKBX3000::OrdersOnEnteringRange(int port) {
  const auto& cfg = ctx_.config;
  const uint16_t today = ctx_.TodayWord();
  const uint16_t now = ctx_.NowTimeWord();

  sZlecenia z = zlecenia_;
  if (!configStored) z[zlecenie::kReadConfig] = 1;
  if (stan_.checkDate != today) {
    z[zlecenie::kReadConfig] = z[zlecenie::kReadMp3List] = z[zlecenie::kReadMoteList] = 1;
  }
  const struct {
    int order;
    int minimum;
    uint16_t last;
  } reads[] = {{zlecenie::kReadConfig, cfg.MinTimeBetweenGetConfig, stan_.checkTime},
               {zlecenie::kReadMp3List, cfg.MinTimeBetweenGetMP3List, stan_.mp3CheckTime},
               {zlecenie::kReadMoteList, cfg.MinTimeBetweenGetMOTEList, stan_.moteCheckTime}};
  for (const auto& read : reads) {
    if (read.minimum == 0 || std::abs(int(now) - int(read.last)) > read.minimum) z[read.order] = 1;
  }
  if (z[zlecenie::kReadConfig]) configStored = 0;

  stan_.checkDate = today;
  stan_.checkTime = now;
  // Port 0 stands for no port and only clears the port name. For a real port, the first three
  // characters of its name go into portName and into its four-byte portTrail slot, zero-padded: a
  // two-character name fills two bytes and leaves two zeros.
  if (port != 0) {
    const std::string& name = cfg.PortName[port - 1];
    SetFieldText(stan_.portName, name.substr(0, 3));
    stan_.portDate[port - 1] = today;
    stan_.portTime[port - 1] = now;
    char entry[4] = {};
    std::memcpy(entry, name.data(), std::min<size_t>(name.size(), 3));
    std::memcpy(stan_.portTrail + 4 * (port - 1), entry, 4);
  } else {
    SetFieldText(stan_.portName, "");
  }

  Repaint();
  // Entry starts a new visit. The due marks and the countdown are reset, every port is unblocked,
  // and reportTaken is cleared so a report may be taken again.
  rjDue[0] = rjDue[1] = 0;
  rjCountdown = 0;
  UstawZlecenia(1, z);
  for (int q = 1; q <= kPortCount; ++q) Unblock(q);
  reportTaken = 0;
}

// Turns the stored record's status bits into orders in two rounds. Report orders are submitted
// first. The config read and the per-bank write decisions are then built on the same copy and
// submitted.
void TKBX3000::OrdersFromAnswer(int port) {
  const auto& cfg = ctx_.config;
  const uint16_t status = param_.status;
  sZlecenia z = zlecenia_;

  // GetRaport of 2 or more downloads a demanded report, but not again while that order stands. It
  // also deletes the report when ClearRaport is 2 or more.
  if ((status & status_bit::kReportDemanded) && cfg.GetRaport >= 2 && !z[zlecenie::kDownloadReport]) {
    z[zlecenie::kDownloadReport] = 1;
    z[zlecenie::kDeleteReport] = cfg.ClearRaport >= 2;
    Log(PrefixWhere() + " - " + ctx_.jezyk.Text(text::kReportToDownload), log_kind::kEvent, port);
  }
  // Bit 0 of GetRaport takes an available report, with two exceptions. It is skipped when only one
  // report per visit is allowed and one was taken; the family and flag bits lift that rule. It is
  // also skipped when the fill is at or below a nonzero MinProcentRap: with 20, a fill of 20 is
  // skipped and 21 taken.
  if ((status & status_bit::kReportAvailable) && (cfg.GetRaport & 1)) {
    const bool alwaysAgain = (konfig_.family53 & 0x02) && (konfig_.flags52 & 0x04);
    const bool onlyOne = reportTaken && cfg.TylkoJedenRaport && !alwaysAgain;
    const bool tooEmpty = cfg.MinProcentRap != 0 && cfg.MinProcentRap >= konfig_.reportFill;
    if (!onlyOne && !tooEmpty) {
      z[zlecenie::kDownloadReport] = 1;
      z[zlecenie::kDeleteReport] = cfg.ClearRaport & 1;
    }
  }
  UstawZlecenia(3, z);

  if (status & status_bit::kReadConfig) {
    z[zlecenie::kReadConfig] = 1;
    configStored = 0;
  }
  for (int bank = 0; bank < 2; ++bank) {
    const int kind = bank;
    const bool asks = status & (bank == 0 ? status_bit::kAsksBank1 : status_bit::kAsksBank2);
    const bool runs = status & (bank == 0 ? status_bit::kRunsBank1 : status_bit::kRunsBank2);
    const bool newer = DueFileNewer(kind);
    const std::string& shortName = ctx_.kinds[kind].shortName;
    if (asks && configStored && HasDueFile(kind) && !newer)
      Log(Prefix() + " " + ctx_.jezyk.Text(text::kFileUpToDate) + shortName, log_kind::kEvent, port);
    // Writing is considered only with a stored config and a newer due file. A running bank logs
    // "due for writing" once until rjDue is cleared, and a bank not running clears its mark. In
    // every other case the kind's write order is withdrawn.
    if (configStored && newer) {
      if (runs && !rjDue[bank]) {
        rjDue[bank] = 1;
        Log(PrefixWhere() + " - " + ctx_.jezyk.Text(text::kDueForWriting) + shortName, log_kind::kEvent, port);
      } else if (!runs) {
        rjDue[bank] = 0;
      }
    } else {
      z[zlecenie::kWrite + kind] = 0;
    }
  }
  UstawZlecenia(4, z);
}

// Handles a missed answer on port; without shared air only the owner port counts. The counter
// drops by one. At 1 or below the port leaves range, ownership moves on if it was here, and the
// counter is held at 1. Each stage is wrapped so an exception is logged with its stage and the
// later stages still run.
void TKBX3000::NieOdpowiedzial(int port) {
  if (!ValidPort(port)) return;
  const int i = port - 1;
  if (!DivTimeList(port, nullptr) && ownerPort != port) return;

  bool leftOverall = false;
  const auto fail = [&](const std::string& where, const std::exception& e) {
    Log(where + " - Wyjatek!!!- Message=" + e.what(), log_kind::kDayFile, port);
  };
  try {
    --answers[i];
  } catch (const std::exception& e) {
    fail("NieOdpowiedzial: 1", e);
  }
  int step = 0;
  try {
    if (answers[i] <= 1 && inRange[i]) {
      step = 1;
      try {
        Log(PrefixWhere() + " - " + ctx_.jezyk.Text(text::kOutOfRange), log_kind::kEvent, port);
      } catch (const std::exception& e) {
        fail("NieOdpowiedzial (ZapiszLogi): 2(" + std::to_string(step) + ")", e);
      }
      step = 2;
      inRange[i] = 0;
      UpdateReachability(port, false);
      leftOverall = !InRangeAnywhere();
      step = 3;
      if (ctx_.onPortState) ctx_.onPortState(*this, port, false);
      if (ctx_.history) ctx_.history->Visit(HistoryId(), port, false, ctx_.Now());
      step = 4;
      if (ownerPort == port) ChooseOwner(true);
      RecomputeBlockedEverywhere();
      Repaint();
    }
  } catch (const std::exception& e) {
    fail("NieOdpowiedzial: 2(" + std::to_string(step) + ")", e);
  }
  try {
    if (answers[i] < 1) answers[i] = 1;
  } catch (const std::exception& e) {
    fail("NieOdpowiedzial: 3", e);
  }
  try {
    // When the last port loses the vehicle, the visit ends. Config and number-confirmation state
    // are reset, the record is stored out of range without number checks, and ownership is
    // cleared. When Irda() holds, vehicle 0 of all groups loses its seen flag and every kind's
    // differs order is dropped.
    if (leftOverall) {
      configStored = 0;
      confirmCount = 0;
      candidateNr = 0;
      sParamPojazdu r = param_;
      r.inRange = 0;
      Aktualizuj(true, port, r);
      ownerPort = 0;
      if (ctx_.Irda()) {
        if (ctx_.allGroups)
          if (TKBX3000* single = ctx_.allGroups->Vehicle(0)) single->param_.seen = 0;
        for (int k = 0; k < kFileKinds; ++k) zlecenia_[zlecenie::kDiffers + k] = 0;
      }
    }
  } catch (const std::exception& e) {
    fail("NieOdpowiedzial: 4", e);
  }

  // Ownership also ends when no port's counter is above 1.
  bool anyCounting = false;
  for (int n : answers)
    if (n > 1) anyCounting = true;
  if (!anyCounting) ownerPort = 0;
}

// Stores answer as the vehicle record, keeping the stored type. Equal records return false and
// store nothing, and forced skips all checks. A first record (stored number 0) logs a new vehicle
// and may order erasure of kinds 0…5. A changed number must arrive five times in a row: with 12
// stored, answers of 34 keep 12 for four answers and the fifth confirms 34. A different number in
// between restarts the count. Returns true for every answer whose number differs, the confirming
// one included.
bool TKBX3000::Aktualizuj(bool forced, int port, const sParamPojazdu& answer) {
  sParamPojazdu r = answer;
  r.type = param_.type;
  if (r == param_) return false;

  bool numberDiffers = false;
  if (!forced) {
    const bool irda = ctx_.Irda();
    if (param_.PojNr == 0) {
      if (!irda) {
        Log(fmt::format("{} - {}/{}", ctx_.jezyk.Text(text::kNewVehicle), param_.address, param_.group),
            log_kind::kEvent, port);
      }
      if (ctx_.config.EraseFilesNewBus) {
        sZlecenia z = zlecenia_;
        for (int k = 0; k <= 5; ++k)
          if (ctx_.kinds[k].eraseOnNewVehicle) z[zlecenie::kDeleteAll + k] = 1;
        UstawZlecenia(0, z);
      }
    } else if (r.PojNr != param_.PojNr) {
      numberDiffers = true;
      if (r.PojNr != candidateNr) {
        candidateNr = r.PojNr;
        confirmCount = 0;
      }
      if (++confirmCount >= 5) {
        ConfirmNumberChange(port, r.PojNr);
      } else {
        r.PojNr = param_.PojNr;
      }
    }
  }
  TakeRecord(r);
  return numberDiffers;
}

// Starts a fresh state record for the new number, keeping only vehicleText and stamping
// numberChanged with the current time. Outside IrDA, orders are cleared and Block is called
// MaxErrorNumber times on the port.
void TKBX3000::ConfirmNumberChange(int port, uint16_t newNr) {
  const bool irda = ctx_.Irda();
  if (!irda) {
    Log(fmt::format("{}: {} -> {} - {}/{}", ctx_.jezyk.Text(text::kVehicleNumberChanged), param_.PojNr, newNr,
                    param_.address, param_.group),
        log_kind::kErrorEvent, port);
  }
  // The vehicle text identifies the controller, not the bus: it survives the change.
  sStanPojazdu fresh;
  std::memcpy(fresh.vehicleText, stan_.vehicleText, sizeof fresh.vehicleText);
  fresh.numberChanged = ToDateTime(ctx_.Now());
  fresh.stamp = 0;
  stan_ = fresh;
  if (!irda) ClearZlecenia();
  if (port != 0 && !irda) {
    for (int n = 0; n < ctx_.config.MaxErrorNumber; ++n) Block(port, ctx_.jezyk.Text(text::kVehicleNumberChanged));
  }
}

void TKBX3000::TakeRecord(const sParamPojazdu& r) {
  param_ = r;
  ShowDetailsIfSelected();
  Repaint();
}

// Counts a failure on port. When the count reaches errorLimit and BlockTime is nonzero, the count
// is pinned at errorLimit + 1. The port is then blocked once, its time is kept for
// ReleaseExpiredBlocks, and ownership is chosen again. failureSinceChoice is set on every call.
void TKBX3000::Block(int port, const std::string& reason) {
  if (!ValidPort(port)) return;
  const int i = port - 1;
  ++failures[i];
  if (failures[i] >= errorLimit && ctx_.config.BlockTime != 0) {
    failures[i] = errorLimit + 1;
    if (!blocked[i]) {
      blocked[i] = 1;
      blockTime[i] = ctx_.Now();
      Repaint();
      std::string text = PrefixWhere() + "- zablokowany";
      if (!reason.empty()) text += ": " + reason;
      Log(text, log_kind::kEvent, port);
      if (ctx_.history) ctx_.history->Fault(HistoryId(), port, reason.empty() ? "blocked" : "blocked: " + reason, ctx_.Now());
      RecomputeBlockedEverywhere();
      ChooseOwner(true);
    }
  }
  failureSinceChoice = 1;
}

void TKBX3000::ClearFailures(int port) {
  if (ValidPort(port)) failures[port - 1] = 0;
}

// Lifting a block also resets the failure count. The log line appears only when the port was
// blocked.
void TKBX3000::Unblock(int port) {
  if (!ValidPort(port)) return;
  const int i = port - 1;
  if (blocked[i]) Log(PrefixWhere() + "- odblokowany", log_kind::kEvent, port);
  failures[i] = 0;
  blocked[i] = 0;
  Repaint();
  RecomputeBlockedEverywhere();
}

// Only the minute of the hour is compared, wrapping at 60: blocked at minute 58 and now at minute
// 3 gives 3 - 58 + 60 = 5 minutes.
void TKBX3000::ReleaseExpiredBlocks() {
  const int nowMinute = LocalTime(ctx_.Now()).tm_min;
  for (int port = 1; port <= kPortCount; ++port) {
    if (!blocked[port - 1]) continue;
    const int blockMinute = LocalTime(blockTime[port - 1]).tm_min;
    const int elapsed = nowMinute >= blockMinute ? nowMinute - blockMinute : nowMinute - blockMinute + 60;
    if (elapsed >= ctx_.config.BlockTime) Unblock(port);
  }
}

// Moves ownership round-robin to the next port after the owner that is in range and unblocked.
// With owner 2 it tries 3, 4, … and finally 2; with owner 0 it starts at 1. Nothing changes when
// the vehicle is out of range, when neither force nor a failure since the last choice applies, or
// when no port qualifies. The failure flag is cleared in every case.
void TKBX3000::ChooseOwner(bool force) {
  if (param_.inRange && (failureSinceChoice || force)) {
    for (int k = 1; k <= kPortCount; ++k) {
      const int q = (ownerPort + k - 1) % kPortCount + 1;
      if (inRange[q - 1] && !blocked[q - 1]) {
        ownerPort = static_cast<uint8_t>(q);
        break;
      }
    }
  }
  failureSinceChoice = 0;
}

// True only when at least one port has the vehicle in range and every such port is blocked; no
// port in range gives false. Repaints only on a change.
void TKBX3000::RecomputeBlockedEverywhere() {
  bool any = false;
  bool all = true;
  for (int i = 0; i < kPortCount; ++i) {
    if (!inRange[i]) continue;
    any = true;
    if (!blocked[i]) all = false;
  }
  const uint8_t value = any && all;
  if (value != blockedEverywhere) {
    blockedEverywhere = value;
    Repaint();
  }
}

// reach[p-1] holds what port p makes reachable: itself and its working shared-air partners while
// it has the vehicle, and nothing after it loses it. reachable[c] is set when any row marks column
// c.
void TKBX3000::UpdateReachability(int port, bool nowInRange) {
  if (!ValidPort(port)) return;
  uint8_t(&row)[kPortCount] = reach[port - 1];
  std::fill(std::begin(row), std::end(row), uint8_t{0});
  if (nowInRange) {
    std::vector<int> partners;
    DivTimeList(port, &partners);
    for (int n : partners)
      if (ctx_.PortWorking(n)) row[n - 1] = 1;
    row[port - 1] = 1;
  }
  for (int c = 0; c < kPortCount; ++c) {
    reachable[c] = 0;
    for (int r = 0; r < kPortCount; ++r) {
      if (reach[r][c]) {
        reachable[c] = reach[r][c];
        break;
      }
    }
  }
}

// Lowest kind below the limit whose differs order is set and whose TypSterownika is nonzero; -1
// when none.
int TKBX3000::FirstChangedKind(int below) const {
  for (int k = 0; k < below && k < kFileKinds; ++k)
    if (zlecenia_[zlecenie::kDiffers + k] && TypSterownika(k)) return k;
  return -1;
}

// The same search over the delete-all orders, also bounded by the order array's size.
int TKBX3000::FirstKindToDelete(int below) const {
  for (int k = 0; k < below && zlecenie::kDeleteAll + k < int(zlecenia_.size()); ++k)
    if (zlecenia_[zlecenie::kDeleteAll + k] && TypSterownika(k)) return k;
  return -1;
}

// rjSwitchSignalled is cleared when the read-config bit rises from the stored status to the answer
// while the any-bank-bit state stays the same.
void TKBX3000::TimetableSwitchCheck(const sParamPojazdu& answer) {
  const bool bankA = param_.status & status_bit::kBanks;
  const bool bankB = answer.status & status_bit::kBanks;
  const bool a = param_.status & status_bit::kReadConfig;
  const bool b = answer.status & status_bit::kReadConfig;
  if (!a && b && bankA == bankB) rjSwitchSignalled = 0;
}

void TKBX3000::UpdateContactTimes(int port) {
  if (!ValidPort(port)) return;
  stan_.portDate[port - 1] = ctx_.TodayWord();
  stan_.portTime[port - 1] = ctx_.NowTimeWord();
}

}  // namespace vkt
