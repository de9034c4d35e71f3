/*
 * Writes one file kind into a vehicle or erases it. Programuj first polls the vehicle, and for MP3
 * or MOTE also its gateway or device, then picks and opens the file from its source folder or from
 * the staged set. It repeats the write init until a ready code arrives, then sends blocks whose
 * numbers the vehicle's ready answers steer. Between blocks it yields to the master through
 * WaitForPermission, which serves one presence round each time it is told to. BookResult records
 * the outcome in the vehicle's register blocks under the named register lock, and the history sink
 * and event log get a summary.
 */
#include "vkt/link/programming.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "common/named_mutex.h"
#include "common/text.h"
#include "vkt/core/event_log.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/core/texts.h"
#include "vkt/depot/depot_tree.h"
#include "vkt/depot/file_kinds.h"
#include "vkt/depot/pliki.h"
#include "vkt/depot/staged_file.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/fleet/register_context.h"
#include "vkt/link/info.h"
#include "vkt/link/port_context.h"
#include "vkt/link/presence_rounds.h"
#include "vkt/link/turn_state.h"

namespace vkt {
namespace {

// Presence polls before a transfer, the receive limit for the write init and the deletion's end
// block, and that end block's tries.
constexpr int kPolls = 10;
constexpr int kInitLimitMs = 3000;
constexpr int kEndBlockTries = 5;
constexpr int kDeletionKind = 100;  // opens the placeholder instead of a file

// Any of the three ready codes counts, whatever device the transfer targets.
bool IsReady(int code) { return code == rx::kReadyKbx || code == rx::kReadyTwx || code == rx::kReadyMote; }


// The folder text of the messages: the kind's folder extended by the vehicle's file set.
std::string DirectoryText(const std::string& folder, const sParamPojazdu& p, const std::string& test) {
  // Used only in messages; for example, folder "X" with a kGroup set of group 7 gives
  // "X/GROUP007".
  char group[16];
  std::snprintf(group, sizeof group, "GROUP%03d", p.group);
  switch (p.type.typ & file_set::kSelectorMask) {
    case file_set::kTest: return folder + "/" + test;
    case file_set::kOwn: return folder + "/" + std::to_string(p.PojNr);
    case file_set::kGroup: return folder + "/" + group;
    case file_set::kGroupTest: return folder + "/" + group + "/" + test;
    default: return folder;
  }
}

struct Target {
  uint8_t init, data;
};
// MP3 goes to the TWX frames, MOTE to the MOTE frames, and every other kind to the plain KBX
// frames.
Target TargetOf(int kind) {
  if (kind == file_kind::kMp3) return {frame::kWriteInitTwx, frame::kDataTwx};
  if (kind == file_kind::kMote) return {frame::kWriteInitMote, frame::kDataMote};
  return {frame::kWriteInit, frame::kData};
}

}  // namespace

FileProgramming::FileProgramming(PortContext& port, PresenceRounds& presence)
    : port_(port), ctx_(port.shared), cfg_(port.cfg), presence_(presence) {}

// For example, 3723456 ms gives minutes 62 % 60 = 2, seconds 3 and milliseconds 456, so
// "02:03.456".
std::string FileProgramming::DurationText(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld.%03lld", static_cast<long long>(ms / 60000 % 60),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return text;
}

void FileProgramming::WaitForPermission() {
  TurnState& turn = port_.turn;
  const int limit = turn.AskPermission();
  const int64_t start = TurnState::CounterMs();
  for (;;) {
    // A negative limit waits without bound (-1). Otherwise the remainder is counted from the first
    // ask, so served rounds use up the allowance: with a limit of 500 and 200 ms gone, 300 remain,
    // and past 500 it is 0.
    const int remaining = limit < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, limit - (TurnState::CounterMs() - start)));
    const TurnState::Permission got = turn.AwaitPermission(remaining, port_.stop);
    // Each kServeNow runs one nested round of Poll(0, 1) and then waits again. An exception is
    // logged with the step it reached.
    if (got == TurnState::Permission::kServeNow && !port_.Terminated()) {
      turn.BeginNested();
      try {
        presence_.Poll(0, 1);
      } catch (const std::exception& e) {
        port_.Event(std::string("WYJATEK - ObsluzGrupe!!!!, WyjatekNR=") + std::to_string(port_.step.load()) +
                        " Message=" + e.what(),
                    log_kind::kDayFile);
      }
      turn.EndNested();
      continue;
    }
    // Any other outcome, including a time-out or a stop, grants permission and returns.
    turn.GrantPermission();
    if (got == TurnState::Permission::kTimedOut && !port_.Terminated())
      port_.Event("Przekroczony czas zawieszenia wątku podczas programowania - sprawdź algorytm sterowania (MasterTrans)",
                  log_kind::kEvent);
    return;
  }
}

ProgrammingResult FileProgramming::Programuj(TKBX3000& v, int k, FileTask task, const std::string& deviceFile) {
  const bool deletion = task == FileTask::kDelete;
  VehicleServiceState& s = ctx_.vehicles.For(&v);
  s.progress = 0;
  const sParamPojazdu p = v.ParamCopy();
  const std::string dir = DirectoryText(cfg_.SourcePath[k], p, cfg_.TestDir);
  const bool irda = cfg_.IrdaMode();

  int polled = 1;
  // Makes up to ten polls 100 ms apart, each being up to three tries of PytaniePojazd.
  for (int i = 0; i < kPolls && polled != 0 && !port_.Terminated(); ++i) {
    if (i > 0) port_.Sleep(100);
    polled = presence_.PytaniePojazd(v, frame::kQuery);
  }
  if (polled != 0) return ProgrammingResult::kNoAnswer;
  if (k == file_kind::kMp3 && presence_.PytaniePojazd(v, frame::kQueryTwx) != 0) {
    v.EditDeviceWord(false, 0, 0x8000);
    return ProgrammingResult::kNothingSent;
  }
  if (k == file_kind::kMote && presence_.PytaniePojazd(v, frame::kQueryMote) != 0) return ProgrammingResult::kNothingSent;

  const FileKind& fk = FileKinds()[k];
  // The block size alternates with this port's failure count: even counts use the normal size and
  // odd counts the retry size. The buffer has 100 spare bytes.
  const int blockSize = v.failures[port_.number - 1] % 2 == 0 ? fk.blockSize : fk.retryBlockSize;
  std::vector<uint8_t> buffer(static_cast<size_t>(blockSize) + 100);

  const sWersja assignedKind5 = v.StanCopy().assignedKind5;
  // A second advert is Rk with an assigned kind-5 version of non-zero date; its name is built in
  // the per-vehicle advert folder.
  const bool secondAdvert = k == file_kind::kRk && assignedKind5.date != 0;
  std::string name;
  if (deletion) name = "XXX";
  else if (secondAdvert)
    name = FolderPath(cfg_.ReklamyPojazd).generic_string() + "/" + std::to_string(p.PojNr) + "/" +
           port_.pliki->NameForVersion(k, assignedKind5.date, assignedKind5.number);
  else if (k == file_kind::kMp3 || k == file_kind::kMote) name = deviceFile;
  else name = port_.pliki->SetOf(p)[k].name;
  // A name of two characters or fewer is treated as no file; the deletion name "XXX" passes.
  if (name.size() <= 2) return ProgrammingResult::kNothingSent;

  // MP3 and MOTE files are written from their source folder: they are not staged.
  std::unique_ptr<StagedFile> device;
  const bool fromSource = !deletion && (k == file_kind::kMp3 || k == file_kind::kMote);
  int opened;
  if (fromSource) {
    device = std::make_unique<StagedFile>();
    const auto folder = JoinFolder(ctx_.depot.root / FolderPath(cfg_.SourcePath[k]),
                                   SetSubFolder(p.type.typ, p.group, p.PojNr, cfg_.TestDir));
    // Success needs Open to return 1 and the file to exist.
    opened = device->Open(folder, name, k) == 1 && !device->NoFile() ? 1 : 0;
  } else {
    opened = secondAdvert && !deletion ? port_.pliki->OpenStagedAt(k, name)
                                       : port_.pliki->OpenStaged(deletion ? kDeletionKind : k, name, p);
  }
  if (opened != 1) {
    port_.Event(port_.Text(text::kCannotOpenFile), log_kind::kEvent);
    return ProgrammingResult::kNotOpened;
  }
  const uint64_t size = fromSource ? device->Size() : port_.pliki->Size();
  // The read offset is discarded; blocks are addressed by number only.
  const auto readBlock = [&](int n) -> size_t {
    uint32_t offset = 0;
    return fromSource ? device->ReadBlock(n, blockSize, buffer.data(), k, offset)
                      : port_.pliki->ReadBlock(n, blockSize, buffer.data(), deletion ? kDeletionKind : k, offset);
  };
  const auto closeFile = [&] {
    if (fromSource) device->Close();
    else port_.pliki->Close();
  };

  std::string start = port_.Where(v) + " - " + port_.Text(deletion ? text::kDeletion : text::kProgramming) + ":" + dir;
  if (!deletion) start += "- " + name + " " + std::to_string(size) + " bytes";
  port_.Event(start, log_kind::kEvent);
  const auto started = std::chrono::steady_clock::now();

  // ---- init
  const Target target = TargetOf(k);
  const uint8_t mark[] = {frame::kTransferMark};
  std::vector<uint8_t> header;
  // A non-KBX init carries a header of stem, extension, size, time stamp and set byte. For
  // example, "song.mp3" gives stem "song" and extension "mp3", while a name without a dot gives
  // the whole name and an empty extension. The stamp is the source file's time when one was
  // opened, otherwise now.
  if (target.init != frame::kWriteInit) {
    const std::string base = std::filesystem::path(name).filename().string();
    const size_t dot = base.rfind('.');
    const std::string stem = base.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : base.substr(dot + 1);
    auto stamp = ctx_.clock().Now();
    if (device) stamp = std::chrono::time_point_cast<Clock::time_point::duration>(std::chrono::file_clock::to_sys(device->FileTime()));
    const uint8_t setByte = (p.type.typ & file_set::kSelectorMask) == file_set::kGeneral ? 0 : 1;
    header = WriteInitHeader(target.init, stem, ext, static_cast<uint32_t>(size), DateWordOf(stamp),
                             TimeWordOf(stamp), setByte);
  }
  int code = rx::kTimeout;
  // At least one init is sent, and the retries counter grows from the second one on.
  const int initTries = std::max(1, cfg_.CountRepeatWriteInit);
  PortCounters& counters = port_.counters;
  for (int i = 0; i < initTries && !IsReady(code) && !port_.Terminated(); ++i) {
    if (i > 0) PortCounters::Add(counters.retries);
    if (target.init == frame::kWriteInit) port_.link.SendWriteInit(fk.code, p.group, p.address, blockSize, p.mask, mark);
    else port_.link.SendWriteInitWithHeader(target.init, fk.code, p.group, p.address, blockSize, header, p.mask);
    code = port_.link.Receive(p.group, p.address, p.mask, kInitLimitMs, LimitMode::kTime, 150).code;
    // Every init waits 100 ms after its receive, and another 100 ms when no ready code came.
    port_.Sleep(100);
    if (!IsReady(code)) port_.Sleep(100);
  }
  // A failed init is logged and recorded as a fault, blocks the vehicle outside IrDA mode, and
  // closes the file.
  if (!IsReady(code)) {
    port_.Event(port_.Where(v) + " - " + port_.Text(text::kVehicleNotReady) + dir + " EN:" + std::to_string(code), log_kind::kEvent);
    if (HistorySink* history = ctx_.reg.history)
      history->Fault(v.HistoryId(), port_.number, "no answer to the write init of " + name, ctx_.clock().Now());
    if (!irda) v.Block(port_.number, "");
    closeFile();
    return ProgrammingResult::kNotReady;
  }

  // ---- data
  const uint8_t family53 = v.KonfigCopy().family53;
  // When bit 1 of family53 is set, the receive limit tightens after each block, and every block
  // uses the time limit mode; otherwise only block 0 does.
  const bool fastController = (family53 & 0x02) != 0;
  const int retries = std::max(1, cfg_.CountRepeatWrite);
  int limitMs = kInitLimitMs;
  int n = 0, errors = 0, frames = 0, shownErrors = 0, lastCode = code;
  size_t lastLength = 0;
  bool ok = false;
  // The vehicle steers the block number; one that keeps asking for other blocks than the next
  // would hold the port for good, so a transfer gets twice its blocks plus the retries.
  const uint64_t blockLimit = 2 * (size / static_cast<uint64_t>(blockSize) + 1) + static_cast<uint64_t>(retries);
  uint64_t blocksSent = 0;
  if (port_.panel) port_.panel->progressVisible = true;
  // The panel's text is built after the next block has gone out, while the answer is on its way:
  // between a ready answer and the next block nothing allocates or locks.
  struct ShownStatus {
    bool due = false;
    int block = 0, errors = 0;
  } status;
  const auto showStatus = [&] {
    if (!status.due) return;
    status.due = false;
    if (port_.panel)
      port_.Status(std::to_string(p.PojNr) + ": " + port_.Text(text::kWriting) + name + " f:" +
                   std::to_string(status.block) + " e:" + std::to_string(status.errors));
  };
  for (;;) {
    // The permission check runs before every block, so the master can take the port in the middle
    // of a transfer.
    if (port_.turn.AwaitsPermission()) WaitForPermission();
    if (port_.Terminated()) break;
    if (++blocksSent > blockLimit) {
      lastCode = rx::kLimitUsed;
      break;
    }
    size_t length = readBlock(n);
    lastLength = length;
    // An empty read still sends one zero byte, since the span is at least one byte long.
    std::span<const uint8_t> data(buffer.data(), std::max<size_t>(length, 1));
    if (length == 0) buffer[0] = 0;
    bool ready = false, finished = false, redirected = false;
    for (int t = 0; t < retries && !port_.Terminated(); ++t) {
      if (t > 0) PortCounters::Add(counters.retries);
      port_.link.SendDataBlock(target.data, p.group, p.address, static_cast<uint16_t>(n), data, p.mask, mark);
      showStatus();
      ++frames;
      const LimitMode mode = fastController || n == 0 ? LimitMode::kTime : LimitMode::kCount;
      lastCode = port_.link.Receive(p.group, p.address, p.mask, limitMs, mode, 25).code;
      if (IsReady(lastCode)) {
        ready = true;
        PortCounters::Add(counters.programmedBytes, length);
        const uint16_t value = port_.link.ReadyValue();
        if (value == frame::kLastFrame) finished = true;
        else if (value != n + 1) {
          n = value - 1;
          redirected = true;
        }
        // After a ready answer, a fast controller gets a 60 ms limit for the next block.
        if (fastController) limitMs = 60;
        break;
      }
      ++errors;
      port_.Sleep(1);
      // After a miss, the limit becomes 200 ms once the tries left drop below half of
      // CountRepeatWriteInit, else 100 ms. For example, with 5 retries and 4 init repeats, t=3
      // leaves 1, which is below 2, so 200 ms.
      if (fastController) limitMs = retries - t - 1 < cfg_.CountRepeatWriteInit / 2 ? 200 : 100;
    }
    // Progress is shown every 25th block and whenever the error count changed. For example, n=9
    // with 512-byte blocks and size 10240 gives 10*512*100/10240 = 50%, and size 0 shows 100%.
    if (n % 25 == 0 || errors != shownErrors) {
      shownErrors = errors;
      const int percent = size ? static_cast<int>(std::min<uint64_t>(100, uint64_t(n + 1) * blockSize * 100 / size)) : 100;
      s.progress = static_cast<uint8_t>(percent);
      if (port_.panel) port_.panel->progress = static_cast<uint8_t>(percent);
      status = {true, n, errors};
    }
    ++n;
    // A block that got no ready answer in all its tries ends the transfer as failed.
    if (!ready) break;
    // A short block normally marks the end, but not when the vehicle redirected, since that block
    // was not the one it will ask for next.
    if (finished || (length < static_cast<size_t>(blockSize) && !redirected)) {
      ok = true;
      break;
    }
  }
  showStatus();
  s.progress = 0;
  s.programmingDone = 0;

  // After a successful KBX deletion, when bits 0 and 1 of family53 are both clear or bit 1 is set,
  // a last-frame block is sent up to five times until a KBX ready arrives; the outcome does not
  // change ok.
  if (deletion && ok && lastCode == rx::kReadyKbx &&
      ((family53 & 0x03) == 0 || (family53 & 0x02))) {
    std::span<const uint8_t> data(buffer.data(), std::max<size_t>(lastLength, 1));
    for (int i = 0; i < kEndBlockTries && !port_.Terminated(); ++i) {
      port_.link.SendDataBlock(frame::kData, p.group, p.address, frame::kLastFrame, data, p.mask, mark);
      if (port_.link.Receive(p.group, p.address, p.mask, kInitLimitMs, LimitMode::kTime, 25).code == rx::kReadyKbx) break;
    }
  }
  if (deletion && ok) {
    v.EditZlecenia([&](sZlecenia& z) {
      // The delete order is cleared, a configuration read is ordered, and the kind is marked as
      // differing except for a second advert.
      z[zlecenie::kDeleteAll + k] = 0;
      z[zlecenie::kReadConfig] = 1;
      if (!secondAdvert) z[zlecenie::kDiffers + k] = 1;
    });
    // The erase-pending mark has done its work once the bus dropped the kind; kept, it would have
    // every later work-order run order the deletion again.
    if (k == file_kind::kRk) v.EditStan([](sStanPojazdu& stan) { stan.kind5ErasePending = 0; });
  }
  closeFile();
  const std::string duration = DurationText(std::chrono::steady_clock::now() - started);
  // BookResult runs before the history entry and the log line, so the register reflects the result
  // first.
  BookResult(v, k, ok, deletion, secondAdvert);
  if (HistorySink* history = ctx_.reg.history)
    history->Transfer(v.HistoryId(), port_.number, k, name, size,
                      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count(),
                      ok, errors, ctx_.clock().Now());

  std::string text = port_.Where(v);
  if (k == file_kind::kMp3 || k == file_kind::kMote) text += (deletion ? " - Kasowanie pliku: " : " - Zapis pliku: ") + name;
  text += " - " + port_.Text(text::kFinished) + " " + std::to_string(frames) + "(" + std::to_string(errors) + ") " + duration;
  if (!ok) text += " EN:" + std::to_string(lastCode);
  port_.Event(text, log_kind::kEvent);
  // Success clears this port's failure count; failure blocks the vehicle outside IrDA mode, which
  // also flips the block-size choice above.
  if (ok) v.ClearFailures(port_.number);
  else if (!irda) v.Block(port_.number, "");
  if (port_.panel) port_.panel->progressVisible = false;
  port_.Status("");
  return ok ? ProgrammingResult::kDone : ProgrammingResult::kFailed;
}

// Holds the named register lock for the whole booking. Failure and deletion clear the kind's held
// versions and written stamp, except kinds 0 and 1 under Bank3RJ, and Rk always loses its assigned
// version.
void FileProgramming::BookResult(TKBX3000& v, int k, bool ok, bool deletion, bool secondAdvert) {
  const sParamPojazdu p = v.ParamCopy();
  const sWszystkiePliki& set = port_.pliki->SetOf(p);
  const auto now = ctx_.clock().Now();
  // One short hold of the register lock: the window's scan and the register save read these blocks.
  NamedLock lock(kMutexRegisterUpdate);
  sStanPojazdu& stan = v.Stan();
  if (!ok || deletion) {
    if (!((k == 0 || k == 1) && cfg_.Bank3RJ)) {
      if (sWersja* held = v.Konfig().Held(k)) *held = sWersja{};
      if (sWersja* held = stan.Held(k)) *held = sWersja{};
      stan.written[k] = {};
    }
    if (k == file_kind::kRk) stan.assignedKind5 = sWersja{};
    return;
  }
  // Success stamps the kind as written now.
  stan.written[k] = {DateWordOf(now), TimeWordOf(now)};
  sZlecenia& z = v.Zlecenia();
  // Kinds 2 and 3 set extra[0] when ObslugaErrProgTR is on and the banks bit is set.
  if ((k == 2 || k == 3) && cfg_.ObslugaErrProgTR && (p.status & status_bit::kBanks))
    v.EditParam([](sParamPojazdu& q) { q.extra[0] = 1; });
  if (k == file_kind::kRk) {
    z[zlecenie::kDiffers + k] = 0;
    // Rk and Ld clear their differs order and record the version now held; a second advert records
    // the assigned version instead of the set's.
    stan.heldKind5 = secondAdvert ? stan.assignedKind5 : sWersja{set[k].date, set[k].number};
  }
  if (k == file_kind::kLd) {
    z[zlecenie::kDiffers + k] = 0;
    stan.heldKind6 = sWersja{set[k].date, set[k].number};
  }
}

}  // namespace vkt
