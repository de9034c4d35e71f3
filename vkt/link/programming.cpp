// Writing a data file into a vehicle (KBX controller, TWX gateway or MOTE device) and deleting
// one: polls, write init, numbered data blocks steered by the vehicle's ready answers, and the
// booking of the result in the register.
#include <algorithm>
#include <cstdio>
#include <exception>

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
#include "vkt/link/tran.h"
#include "vkt/link/info.h"

namespace vkt {
namespace {

constexpr int kPolls = 10;
constexpr int kInitLimitMs = 3000;
constexpr int kEndBlockTries = 5;
constexpr int kDeletionKind = 100;  // opens the placeholder instead of a file

bool IsReady(int code) { return code == rx::kReadyKbx || code == rx::kReadyTwx || code == rx::kReadyMote; }


// The folder text of the messages: the kind's folder extended by the vehicle's file set.
std::string DirectoryText(const std::string& folder, const sParamPojazdu& p, const std::string& test) {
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
Target TargetOf(int kind) {
  if (kind == file_kind::kMp3) return {frame::kWriteInitTwx, frame::kDataTwx};
  if (kind == file_kind::kMote) return {frame::kWriteInitMote, frame::kDataMote};
  return {frame::kWriteInit, frame::kData};
}

}  // namespace

std::string transm::DurationText(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld.%03lld", static_cast<long long>(ms / 60000 % 60),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return text;
}

void transm::WaitForPermission() {
  const int limit = AskPermission();
  const int64_t start = CounterMs();
  for (;;) {
    const int remaining = limit < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, limit - (CounterMs() - start)));
    const Permission got = AwaitPermission(remaining, StopToken());
    if (got == Permission::kServeNow && !Terminated()) {
      BeginNested();
      try {
        ObsluzGrupe(0, 1);
      } catch (const std::exception& e) {
        Event(std::string("WYJATEK - ObsluzGrupe!!!!, WyjatekNR=") + std::to_string(step_.load()) + " Message=" +
                  e.what(), log_kind::kDayFile);
      }
      EndNested();
      continue;
    }
    GrantPermission();
    if (got == Permission::kTimedOut && !Terminated())
      Event("Przekroczony czas zawieszenia wątku podczas programowania - sprawdź algorytm sterowania (MasterTrans)",
            log_kind::kEvent);
    return;
  }
}

int transm::Programuj(TKBX3000& v, const std::string& deviceFile) {
  const int k = dl_.programKind;
  const bool deletion = dl_.deleteValue != 0;
  VehicleServiceState& s = ctx_.vehicles.For(&v);
  s.progress = 0;
  const sParamPojazdu p = v.ParamCopy();
  const std::string dir = DirectoryText(cfg_.SourcePath[k], p, cfg_.TestDir);
  const bool irda = cfg_.IrdaMode();

  int polled = 1;
  for (int i = 0; i < kPolls && polled != 0 && !Terminated(); ++i) {
    if (i > 0) Sleep(100);
    polled = PytaniePojazd(v, frame::kQuery);
  }
  if (polled != 0) return -5;
  if (k == file_kind::kMp3 && PytaniePojazd(v, frame::kQueryTwx) != 0) {
    v.mp3Word &= static_cast<uint16_t>(~0x8000);
    return -1;
  }
  if (k == file_kind::kMote && PytaniePojazd(v, frame::kQueryMote) != 0) return -1;

  const FileKind& fk = FileKinds()[k];
  const int blockSize = v.failures[port_ - 1] % 2 == 0 ? fk.blockSize : fk.retryBlockSize;
  std::vector<uint8_t> buffer(static_cast<size_t>(blockSize) + 100);

  const bool secondAdvert = k == file_kind::kRk && v.Stan().assignedKind5.date != 0;
  std::string name;
  if (deletion) name = "XXX";
  else if (secondAdvert)
    name = FolderPath(cfg_.ReklamyPojazd).generic_string() + "/" + std::to_string(p.PojNr) + "/" +
           pliki_->NameForVersion(k, v.Stan().assignedKind5.date, v.Stan().assignedKind5.number);
  else if (k == file_kind::kMp3 || k == file_kind::kMote) name = deviceFile;
  else name = pliki_->SetOf(p)[k].name;
  if (name.size() <= 2) return -1;

  // MP3 and MOTE files are written from their source folder: they are not staged.
  std::unique_ptr<StagedFile> device;
  const bool fromSource = !deletion && (k == file_kind::kMp3 || k == file_kind::kMote);
  int opened;
  if (fromSource) {
    device = std::make_unique<StagedFile>();
    const auto folder = JoinFolder(ctx_.depot.root / FolderPath(cfg_.SourcePath[k]),
                                   SetSubFolder(p.type.typ, p.group, p.PojNr, cfg_.TestDir));
    opened = device->Open(folder, name, k) == 1 && !device->NoFile() ? 1 : 0;
  } else {
    opened = secondAdvert && !deletion ? pliki_->OpenStagedAt(k, name)
                                       : pliki_->OpenStaged(deletion ? kDeletionKind : k, name, p);
  }
  if (opened != 1) {
    Event(Text(text::kCannotOpenFile), log_kind::kEvent);
    return -2;
  }
  const uint64_t size = fromSource ? device->Size() : pliki_->Size();
  const auto readBlock = [&](int n) -> size_t {
    uint32_t offset = 0;
    return fromSource ? device->ReadBlock(n, blockSize, buffer.data(), k, offset)
                      : pliki_->ReadBlock(n, blockSize, buffer.data(), deletion ? kDeletionKind : k, offset);
  };
  const auto closeFile = [&] {
    if (fromSource) device->Close();
    else pliki_->Close();
  };

  std::string start = Where(v) + " - " + Text(deletion ? text::kDeletion : text::kProgramming) + ":" + dir;
  if (!deletion) start += "- " + name + " " + std::to_string(size) + " bytes";
  Event(start, log_kind::kEvent);
  const auto started = std::chrono::steady_clock::now();

  // ---- init
  const Target target = TargetOf(k);
  const uint8_t mark[] = {frame::kTransferMark};
  std::vector<uint8_t> header;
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
  const int initTries = std::max(1, cfg_.CountRepeatWriteInit);
  PortCounters& counters = ctx_.counters[port_ - 1];
  for (int i = 0; i < initTries && !IsReady(code) && !Terminated(); ++i) {
    if (i > 0) PortCounters::Add(counters.retries);
    if (target.init == frame::kWriteInit) link_->SendWriteInit(fk.code, p.group, p.address, blockSize, p.mask, mark);
    else link_->SendWriteInitWithHeader(target.init, fk.code, p.group, p.address, blockSize, header, p.mask);
    code = link_->Receive(p.group, p.address, p.mask, kInitLimitMs, LimitMode::kTime, 150).code;
    Sleep(100);
    if (!IsReady(code)) Sleep(100);
  }
  if (!IsReady(code)) {
    Event(Where(v) + " - " + Text(text::kVehicleNotReady) + dir + " EN:" + std::to_string(code), log_kind::kEvent);
    if (HistorySink* history = ctx_.reg.history)
      history->Fault(v.HistoryId(), port_, "no answer to the write init of " + name, ctx_.clock().Now());
    if (!irda) v.Block(port_, "");
    closeFile();
    return -3;
  }

  // ---- data
  const bool fastController = (v.Konfig().family53 & 0x02) != 0;
  const int retries = std::max(1, cfg_.CountRepeatWrite);
  int limitMs = kInitLimitMs;
  int n = 0, errors = 0, frames = 0, shownErrors = 0, lastCode = code;
  size_t lastLength = 0;
  bool ok = false;
  // The vehicle steers the block number; one that keeps asking for other blocks than the next
  // would hold the port for good, so a transfer gets twice its blocks plus the retries.
  const uint64_t blockLimit = 2 * (size / static_cast<uint64_t>(blockSize) + 1) + static_cast<uint64_t>(retries);
  uint64_t blocksSent = 0;
  if (panel_) panel_->progressVisible = true;
  for (;;) {
    if (AwaitsPermission()) WaitForPermission();
    if (Terminated()) break;
    if (++blocksSent > blockLimit) {
      lastCode = rx::kLimitUsed;
      break;
    }
    size_t length = readBlock(n);
    lastLength = length;
    std::span<const uint8_t> data(buffer.data(), std::max<size_t>(length, 1));
    if (length == 0) buffer[0] = 0;
    bool ready = false, finished = false, redirected = false;
    for (int t = 0; t < retries && !Terminated(); ++t) {
      if (t > 0) PortCounters::Add(counters.retries);
      link_->SendDataBlock(target.data, p.group, p.address, static_cast<uint16_t>(n), data, p.mask, mark);
      ++frames;
      const LimitMode mode = fastController || n == 0 ? LimitMode::kTime : LimitMode::kCount;
      lastCode = link_->Receive(p.group, p.address, p.mask, limitMs, mode, 25).code;
      if (IsReady(lastCode)) {
        ready = true;
        PortCounters::Add(counters.programmedBytes, length);
        const uint16_t value = link_->ReadyValue();
        if (value == frame::kLastFrame) finished = true;
        else if (value != n + 1) {
          n = value - 1;
          redirected = true;
        }
        if (fastController) limitMs = 60;
        break;
      }
      ++errors;
      Sleep(1);
      if (fastController) limitMs = retries - t - 1 < cfg_.CountRepeatWriteInit / 2 ? 200 : 100;
    }
    if (n % 25 == 0 || errors != shownErrors) {
      shownErrors = errors;
      const int percent = size ? static_cast<int>(std::min<uint64_t>(100, uint64_t(n + 1) * blockSize * 100 / size)) : 100;
      s.progress = static_cast<uint8_t>(percent);
      if (panel_) {
        panel_->progress = static_cast<uint8_t>(percent);
        Status(std::to_string(p.PojNr) + ": " + Text(text::kWriting) + name + " f:" + std::to_string(n) + " e:" +
               std::to_string(errors));
      }
    }
    ++n;
    if (!ready) break;
    if (finished || (length < static_cast<size_t>(blockSize) && !redirected)) {
      ok = true;
      break;
    }
  }
  s.progress = 0;
  s.programmingDone = 0;

  if (deletion && ok && lastCode == rx::kReadyKbx &&
      ((v.Konfig().family53 & 0x03) == 0 || (v.Konfig().family53 & 0x02))) {
    std::span<const uint8_t> data(buffer.data(), std::max<size_t>(lastLength, 1));
    for (int i = 0; i < kEndBlockTries && !Terminated(); ++i) {
      link_->SendDataBlock(frame::kData, p.group, p.address, frame::kLastFrame, data, p.mask, mark);
      if (link_->Receive(p.group, p.address, p.mask, kInitLimitMs, LimitMode::kTime, 25).code == rx::kReadyKbx) break;
    }
  }
  sZlecenia& z = v.Zlecenia();
  if (deletion && ok) {
    z[zlecenie::kDeleteAll + k] = 0;
    z[zlecenie::kReadConfig] = 1;
    // The erase-pending mark has done its work once the bus dropped the kind; kept, it would have
    // every later work-order run order the deletion again.
    if (k == file_kind::kRk) v.Stan().kind5ErasePending = 0;
    if (!secondAdvert) z[zlecenie::kDiffers + k] = 1;
  }
  closeFile();
  const std::string duration = DurationText(std::chrono::steady_clock::now() - started);
  BookResult(v, k, ok, deletion, secondAdvert);
  if (HistorySink* history = ctx_.reg.history)
    history->Transfer(v.HistoryId(), port_, k, name, size,
                      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count(),
                      ok, errors, ctx_.clock().Now());

  const int result = ok ? 0 : -4;
  std::string text = Where(v);
  if (k == file_kind::kMp3 || k == file_kind::kMote) text += (deletion ? " - Kasowanie pliku: " : " - Zapis pliku: ") + name;
  text += " - " + Text(text::kFinished) + " " + std::to_string(frames) + "(" + std::to_string(errors) + ") " + duration;
  if (!ok) text += " EN:" + std::to_string(lastCode);
  Event(text, log_kind::kEvent);
  if (ok) v.ClearFailures(port_);
  else if (!irda) v.Block(port_, "");
  if (panel_) panel_->progressVisible = false;
  Status("");
  return result;
}

void transm::BookResult(TKBX3000& v, int k, bool ok, bool deletion, bool secondAdvert) {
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
  const auto now = ctx_.clock().Now();
  stan.written[k] = {DateWordOf(now), TimeWordOf(now)};
  sZlecenia& z = v.Zlecenia();
  const sWszystkiePliki& set = pliki_->SetOf(v.ParamCopy());
  if ((k == 2 || k == 3) && cfg_.ObslugaErrProgTR && (v.ParamCopy().status & status_bit::kBanks))
    v.EditParam([](sParamPojazdu& q) { q.extra[0] = 1; });
  if (k == file_kind::kRk) {
    z[zlecenie::kDiffers + k] = 0;
    stan.heldKind5 = secondAdvert ? stan.assignedKind5 : sWersja{set[k].date, set[k].number};
  }
  if (k == file_kind::kLd) {
    z[zlecenie::kDiffers + k] = 0;
    stan.heldKind6 = sWersja{set[k].date, set[k].number};
  }
}

}  // namespace vkt
