/*
 * Downloads data from a vehicle over a port's link: reports, black-box and special recordings,
 * configuration blocks, and MP3 or mote lists. Pobierz queries the vehicle, opens the read with
 * read-init frames and hands the block loop to FetchBlocks, which collects frames into
 * downloadBuffer_. A per-kind completion (ReportDone, RecorderDone, ConfigurationDone or ListDone)
 * then interprets or stores the buffer. StoreReport writes to the report archive and the history.
 * Recorder downloads rotate the black-box names in the shared context, which RunTally later hands
 * to the external tally program; steps that touch the report store run under the report-store
 * named lock.
 */
#include "vkt/link/downloads.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "common/launcher.h"
#include "common/named_mutex.h"
#include "common/report_scrambler.h"
#include "common/text.h"
#include "vkt/core/event_log.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/core/texts.h"
#include "vkt/depot/pliki.h"
#include "vkt/depot/report_archive.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/fleet/register_context.h"
#include "vkt/link/info.h"
#include "vkt/link/port_context.h"
#include "vkt/link/presence_rounds.h"
#include "vkt/link/programming.h"
#include "vkt/link/report_checks.h"

namespace vkt {
namespace {

// The full frame length; any shorter answer ends a download as its last block.
constexpr int kBlock = 264;
constexpr int kHalfBlock = 132;
constexpr int kFrameCountLimitMs = 1000;
constexpr int kReadLimitMs = 3000;
constexpr const char* kTallyOutput = "tally.$$$";
constexpr size_t kFirstBufferSize = 64 * 1024;  // most downloads fit; larger ones grow the buffer

struct Family {
  uint8_t readInit, confirm;
};
// The list kinds use their own read-init and confirm frames; every other kind uses the ordinary
// pair.
Family FamilyOf(Download kind) {
  if (kind == Download::kMp3List) return {frame::kReadInitTwx, frame::kConfirmTwx};
  if (kind == Download::kMoteList) return {frame::kReadInitMote, frame::kConfirmMote};
  return {frame::kReadInit, frame::kConfirm};
}

// An empty span does not count as blank, so a zero-length half never counts as 0xFF filler.
bool AllFF(std::span<const uint8_t> bytes) {
  return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}



// Failures of these kinds neither block the vehicle on the port nor, on success, clear its failure
// count; their successful downloads are logged to history directly in Pobierz rather than through
// StoreReport.
bool ServiceKind(Download kind) {
  return kind == Download::kConfiguration || kind == Download::kMp3List || kind == Download::kMoteList;
}

// The kinds a bus is asked for; the others name stored files only.
bool Readable(Download kind) {
  switch (kind) {
    case Download::kReport:
    case Download::kBlackBox:
    case Download::kSpecialReport:
    case Download::kConfiguration:
    case Download::kMp3List:
    case Download::kMoteList: return true;
    default: return false;
  }
}

}  // namespace

Downloads::Downloads(PortContext& port, PresenceRounds& presence)
    : port_(port), ctx_(port.shared), cfg_(port.cfg), presence_(presence) {}

// Returns the archive name of the stored data, empty when ZapiszRaport stored nothing. History
// records the outcome either way, with success meaning a non-empty name. Each caller in this file
// holds kMutexReportStore around it.
std::string Downloads::StoreReport(Download kind, const std::string& description, const uint8_t* data, size_t length,
                                const sParamPojazdu& vehicle, const std::string& replacesUncertain) {
  std::string stored;
  ctx_.archive.ZapiszRaport(static_cast<int8_t>(kind), 0, 0, ctx_.clock().Now(), stored, description, data, length,
                            vehicle, replacesUncertain);
  if (HistorySink* history = ctx_.reg.history)
    history->Download({vehicle.group, vehicle.address, vehicle.PojNr}, port_.number, static_cast<int>(kind), length,
                      !stored.empty(), stored, ctx_.clock().Now());
  return stored;
}

DownloadResult Downloads::Pobierz(TKBX3000& v, Download kind) {
  port_.line.PurgeCommPort();
  // A vehicle that does not answer the presence query is left untouched and reported as giving no
  // answer.
  if (presence_.PytaniePojazd(v, frame::kQuery) != 0) return DownloadResult::kNoAnswer;
  const sParamPojazdu p = v.ParamCopy();
  // For the list kinds, a second, list-specific query follows, and the vehicle's own mask byte
  // replaces this coded mask.
  uint8_t mask = p.mask ? frame::kCodedMask : 0;
  if (kind == Download::kMp3List || kind == Download::kMoteList) {
    if (presence_.PytaniePojazd(v, kind == Download::kMp3List ? frame::kQueryTwx : frame::kQueryMote) != 0) {
      v.EditDeviceWord(kind == Download::kMoteList, 0, 0x8000);
      return DownloadResult::kNoAnswer;
    }
    mask = p.mask;
  }
  const bool irda = cfg_.IrdaMode();
  const std::string where = std::to_string(p.address) + "/" + std::to_string(p.group);
  // The buffer is taken for this download and given back after it, so that idle ports do not
  // each hold room for the largest download.
  struct Loan {
    std::vector<uint8_t>& buffer;
    // Swapping with an empty vector frees the capacity, not just the contents, on every return
    // path.
    ~Loan() { std::vector<uint8_t>().swap(buffer); }
  } loan{downloadBuffer_};
  downloadBuffer_.clear();
  downloadBuffer_.reserve(kFirstBufferSize);

  // An unknown kind ends as done after the event is logged, so the caller does not retry it.
  if (!Readable(kind)) {
    port_.Event("NIEZNANY RODZAJ POBIERANIA DANYCH!!!!!", log_kind::kEvent);
    return DownloadResult::kDone;
  }
  std::string kindText(KindOf(kind).name);
  const uint8_t code = KindOf(kind).code;
  // Reports are announced only through the block loop's status line, not in the event log.
  if (kind != Download::kReport) {
    const std::string text = port_.Where(v) + " - " + port_.Text(text::kDownloading) + kindText;
    port_.Event(text, log_kind::kEvent);
    port_.Status(text);
  }
  kindText += " ";
  const auto started = std::chrono::steady_clock::now();
  const Family family = FamilyOf(kind);
  // CountRepeatReadInit counts repeats, so a setting of 0 or below still gives one try; a setting
  // of 2 gives three.
  const int readTries = std::max(0, cfg_.CountRepeatReadInit) + 1;
  // An odd AddTOut adds a pause between failed read-init tries.
  const bool oddTimeOut = cfg_.AddTOut % 2 == 1;
  const std::string initText = port_.Text(text::kDownloading) + kindText + where;

  const auto failed = [&] {
    if (HistorySink* history = ctx_.reg.history)
      history->Download(v.HistoryId(), port_.number, static_cast<int>(kind), downloadBuffer_.size(), false, {},
                        ctx_.clock().Now());
  };
  const auto failInit = [&](int result) {
    failed();
    port_.Event(port_.Where(v) + " - " + port_.Text(text::kReadStartFailed) + kindText + " EN=" +
                    std::to_string(result),
                log_kind::kEvent);
    port_.Status("");
    // IrDA ports and service kinds do not block the vehicle after a failure.
    if (!irda && !ServiceKind(kind)) v.Block(port_.number, "");
    return DownloadResult::kFailed;
  };

  uint16_t start = 0;
  uint16_t direction = frame::kAskFrameCount;
  // Recorder kinds first ask for the frame count and then read downwards from it: start becomes
  // the reported frame, and direction 0 makes FetchBlocks step backwards. Black-box reads are
  // capped at MaxFrameBBox; for example, 900 frames with a cap of 500 start at 500.
  if (kind == Download::kBlackBox || kind == Download::kSpecialReport) {
    int result = rx::kTimeout;
    for (int t = 0; t < readTries && !port_.Terminated(); ++t) {
      port_.link.SendReadInit(family.readInit, code, p.group, p.address, kBlock, frame::kAskFrameCount, mask);
      // After the first try, the mask returns to its coded form.
      mask = p.mask ? frame::kCodedMask : 0;
      port_.Status(initText);
      const ReceiveResult r =
          port_.link.Receive(p.group, p.address, mask, kFrameCountLimitMs, LimitMode::kTime, cfg_.AddTOut + 528);
      result = r.code;
      if (r.code >= 0) {
        start = r.frameNumber;
        direction = 0;
        if (kind == Download::kBlackBox) start = std::min<uint16_t>(start, cfg_.MaxFrameBBox);
        break;
      }
      if (oddTimeOut) port_.Sleep(150);
    }
    port_.Sleep(200);
    if (result < 0) return failInit(result);
  }

  int K = 0;
  ReceiveResult first;
  first.code = rx::kTimeout;
  // Each failed read-init adds to K, the failure tally that FetchBlocks and ReportDone later weigh
  // against the frame count L.
  for (int t = 0; t < readTries && !port_.Terminated(); ++t) {
    port_.link.SendReadInit(family.readInit, code, p.group, p.address, kBlock, start, mask);
    port_.Status(initText);
    first = port_.link.Receive(p.group, p.address, mask, kReadLimitMs, LimitMode::kTime, cfg_.AddTOut + 528);
    // Only a positive length stops the retries; a zero-length answer on the last try still goes on
    // as a download of one block.
    if (first.code > 0) break;
    if (oddTimeOut) port_.Sleep(100);
    ++K;
  }
  if (first.code < 0) return failInit(first.code);

  int L = 0;
  size_t total = 0;
  int result = FetchBlocks(v, kind, mask, first.frameNumber, direction, L, K, total, first.code);
  const std::string duration = " " + FileProgramming::DurationText(std::chrono::steady_clock::now() - started);
  // For reports, ReportDone may turn a good read into a failure (-7 too many retries, -8
  // implausible, -9 not stored), which the branch below then handles like a read failure.
  if (result >= 0 && kind == Download::kReport) ReportDone(v, total, L, K, duration, result);
  if (result < 0) {
    failed();
    port_.Event(port_.Where(v) + " - " + port_.Text(text::kReadFailed) + kindText + std::to_string(L) + "(" +
                    std::to_string(K) + ")-EN=" + std::to_string(result),
          log_kind::kEvent);
    port_.Status("");
    if (!irda && !ServiceKind(kind)) v.Block(port_.number, "");
    return DownloadResult::kFailed;
  }
  if (kind == Download::kReport) return DownloadResult::kDone;  // the report's own completion ran above
  if (!irda && !ServiceKind(kind)) v.ClearFailures(port_.number);
  port_.Status("");
  // Reports and recorder files are recorded with their archive name where they are stored.
  if (HistorySink* history = ctx_.reg.history; history && ServiceKind(kind))
    history->Download(v.HistoryId(), port_.number, static_cast<int>(kind), total, true, {}, ctx_.clock().Now());
  // Completion steps for the remaining kinds; each reads downloadBuffer_ before the loan frees it
  // on return.
  switch (kind) {
    case Download::kBlackBox:
    case Download::kSpecialReport: RecorderDone(v, kind, total, L, K, duration); break;
    case Download::kConfiguration: ConfigurationDone(v, total); break;
    case Download::kMp3List:
    case Download::kMoteList: ListDone(v, kind, total); break;
    default: break;
  }
  return DownloadResult::kDone;
}

// Reads the frames after the first until an answer is shorter than kBlock. frame, L, K and total
// are passed back for the caller's texts. L counts frames asked for and K counts failed tries;
// past 50 frames the run stops with -6 once K exceeds 10 percent of L + 1. For example, L 60 with
// K 7 gives 700 / 61 = 11.
int Downloads::FetchBlocks(TKBX3000& v, Download kind, uint8_t mask, uint16_t& frame, uint16_t direction, int& L, int& K,
                        size_t& total, int firstResult) {
  const sParamPojazdu p = v.ParamCopy();
  const Family family = FamilyOf(kind);
  const auto append = [&](std::span<const uint8_t> data) {
    // A download that would overflow the buffer is cut off as too long rather than overrun it.
    if (total + data.size() > kDownloadBufferSize) return false;
    downloadBuffer_.insert(downloadBuffer_.end(), data.begin(), data.end());
    total += data.size();
    return true;
  };
  int result = firstResult;
  if (!append(port_.link.ReceiveData())) return rx::kTooLong;
  // A first frame shorter than kBlock is the whole download.
  if (result != kBlock) return result;
  const bool service = ctx_.reg.serviceMode.load();
  const int tries = std::max(1, cfg_.CountRepeatRead);
  int blanks = 0;
  while (result == kBlock && !port_.Terminated()) {
    // The frame number steps up while it is below direction and down otherwise; recorder reads
    // pass direction 0 and so count down from their start.
    frame = frame < direction ? static_cast<uint16_t>(frame + 1) : static_cast<uint16_t>(frame - 1);
    ++L;
    int failed = 0;
    bool done = false;
    for (int t = 0; t < tries && !done && !port_.Terminated(); ++t) {
      port_.link.SendConfirm(family.confirm, p.group, p.address, frame, mask);
      const ReceiveResult r = port_.link.Receive(p.group, p.address, mask, kReadLimitMs, LimitMode::kCount, 528);
      result = r.code;
      if (port_.panel)
        port_.Status(port_.Text(text::kDownloading) + std::string(KindOf(kind).name) + " " +
                     port_.Text(text::kVehicle) + std::to_string(p.PojNr) + " " + std::to_string(p.address) + "/" +
                     std::to_string(p.group) + " (264) " + std::to_string(L) + " (" + std::to_string(failed) + ") /" +
                     std::to_string(K));
      bool accept = false;
      // An answer for another frame counts as a failed try with code -9.
      if (r.code >= 0 && r.frameNumber != frame) {
        result = -9;
      } else if (r.code >= 0) {
        const auto data = port_.link.ReceiveData();
        // A frame whose first half, or whose second half, is all 0xFF is taken as blank and asked
        // for again.
        const bool blank = (!data.empty() && AllFF(data.first(std::min<size_t>(kHalfBlock, data.size())))) ||
                           (data.size() > kHalfBlock && AllFF(data.subspan(kHalfBlock, std::min<size_t>(kBlock, data.size()) - kHalfBlock)));
        if (!blank) {
          accept = true;
        } else {
          ++blanks;
          // Still blank on the last try: taken as it is, so the data keep their places.
          if (blanks < tries - 1 && !service && t + 1 < tries) {
            // This cancels the increment of K below when K is above zero, so blank retries do not
            // count towards the -6 limit.
            if (K > 0) --K;
          } else {
            // A blank frame is kept in service mode, on the last try, or once blanks reach tries -
            // 1; with CountRepeatRead 3, the second blank answer in a row is already kept.
            accept = true;
            if (kind != Download::kSpecialReport)
              port_.Event(port_.Where(v) + " - ERROR FRAME:" + std::to_string(L) + "-> 0xFF!!!!!!", log_kind::kEvent);
          }
        }
      }
      if (accept) {
        blanks = 0;
        if (!append(port_.link.ReceiveData())) return rx::kTooLong;
        done = true;
        break;
      }
      ++failed;
      ++K;
      if (L > 50 && K * 100 / (L + 1) > 10) return -6;
    }
  }
  return result;
}

// Judges and stores a finished report; a refusal is handed back through result rather than
// returned.
void Downloads::ReportDone(TKBX3000& v, size_t n, int L, int K, const std::string& duration, int& result) {
  const sParamPojazdu p = v.ParamCopy();
  const bool irda = cfg_.IrdaMode();
  const bool service = ctx_.reg.serviceMode.load();
  uint8_t* data = downloadBuffer_.data();
  // The failure count is cleared before the checks below, so it is reset even for a report that is
  // then refused.
  if (!irda) v.ClearFailures(port_.number);
  port_.Status("");
  // A report is refused when retries reach 5 percent of the frames, and no end confirmation is
  // sent; for example, L 40 with K 3 gives 300 / 41 = 7.
  if (L > 0 && K > 0 && K * 100 / (L + 1) >= 5) {
    result = -7;
    return;
  }
  // The plausibility check is skipped in service mode and on IrDA ports.
  if (!service && !irda && !ReportPlausible({data, n})) {
    result = -8;
    return;
  }

  const std::string kindText = std::string(KindOf(Download::kReport).name) + " ";
  const std::string where = std::to_string(p.address) + "/" + std::to_string(p.group);
  try {
    // Only a report long enough to hold the identity field updates the stored vehicle text; a
    // change is logged with the old and the new identity.
    if (n >= report_layout::kIdentity + report_layout::kIdentityLength) {
      std::string old;
      bool changed = false;
      v.EditStan([&](sStanPojazdu& stan) {
        old = IdentityText({reinterpret_cast<const uint8_t*>(stan.vehicleText), sizeof stan.vehicleText});
        changed = std::memcmp(stan.vehicleText, data + report_layout::kIdentity, sizeof stan.vehicleText) != 0;
        std::memcpy(stan.vehicleText, data + report_layout::kIdentity, sizeof stan.vehicleText);
      });
      if (changed) {
        char text[256];
        std::snprintf(text, sizeof text, "%s %d: %s->%s ", port_.Text(text::kVehicleIdentityChanged).c_str(), p.PojNr,
                      old.c_str(), ReportIdentity({data, n}).c_str());
        port_.Event(text, log_kind::kErrorEvent);
      }
    }
    FixUpReport({data, n});
  } catch (...) {
    // The fix-up is a courtesy; the report is stored as it came.
  }
  // The download time, as a day count with a fraction, is kept in the bookkeeping whether or not
  // the report is stored.
  const double stamp = ToDateTime(ctx_.clock().Now());
  v.EditStan([&](sStanPojazdu& stan) { stan.stamp = stamp; });
  const auto description = [&](bool confirmed) {
    return where + " " + std::to_string(L + 1) + "(" + std::to_string(K) + ")" + duration + " " +
           port_.Text(confirmed ? text::kConfirmed : text::kUnconfirmed);
  };
  // The bus deletes its report once it has the end confirmation, so the report is on the disk
  // (file and folder flushed) before the confirmation goes: first as an uncertain report, which
  // is what it stays when the bus does not acknowledge. Once acknowledged it is stored as an
  // ordinary report, and that store removes the uncertain copies once its own is on the disk.
  std::string uncertain;
  {
    NamedLock lock(kMutexReportStore);
    uncertain = StoreReport(Download::kUncertainReport, description(false), data, n, p);
  }
  if (uncertain.empty()) {
    result = -9;  // not stored: the bus keeps the report and offers it again
    return;
  }
  port_.link.SendConfirm(frame::kConfirm, p.group, p.address, frame::kLastFrame, p.mask);
  const ReceiveResult r = port_.link.Receive(p.group, p.address, p.mask, kReadLimitMs, LimitMode::kTime, kBlock);
  // Only an answer naming the last frame counts as the acknowledgement.
  const bool confirmed = r.code >= 0 && r.frameNumber == frame::kLastFrame;
  if (confirmed) {
    {
      NamedLock lock(kMutexReportStore);
      StoreReport(Download::kReport, description(true), data, n, p, uncertain);
    }
    // On IrDA ports the report is not marked as taken.
    if (!irda) v.reportTaken = 1;
    // With ShowSetupKBX3kP set, the report's first 90 bytes also go to the vehicle's binary file.
    if (cfg_.ShowSetupKBX3kP) WriteConfigurationFile(std::vector<uint8_t>(data, data + std::min<size_t>(n, 90)), p.PojNr);
  } else {
    const std::string text = port_.Text(text::kDeletion) + ": " + kindText + "  " + where + " e:1";
    port_.Event(text, log_kind::kEvent);
    port_.Status(text);
    port_.Event(port_.Where(v) + " - " + port_.Text(text::kUnconfirmedReport) + kindText, log_kind::kEvent);
  }
  // The pause follows every report, confirmed or not.
  port_.Sleep(ctx_.timings.afterReportMs);
}

// Writes Data/BinReport/ with the vehicle number padded to five digits plus .bin (00042.bin for
// vehicle 42), removing a same-named .html file first.
void Downloads::WriteConfigurationFile(const std::vector<uint8_t>& report, unsigned pojNr) {
  namespace fs = std::filesystem;
  const fs::path dataDir = ctx_.depot.root / "Data";
  const fs::path sub = dataDir / "BinReport";
  char name[32];
  std::snprintf(name, sizeof name, "%05u", pojNr);
  std::error_code ec;
  fs::remove(sub / (std::string(name) + ".html"), ec);
  if (!fs::is_directory(sub, ec)) {
    // Data is created first when missing, then BinReport. Each failure is logged without a port,
    // and nothing is written if the folder still does not exist.
    if (fs::is_directory(dataDir, ec) || fs::create_directory(dataDir, ec)) {
      if (!fs::create_directory(sub, ec))
        port_.EventNoPort(port_.Text(text::kCannotCreateFolder) + "Data/BinReport", log_kind::kEvent);
    } else {
      port_.EventNoPort(port_.Text(text::kCannotCreateFolder) + "Data", log_kind::kEvent);
    }
  }
  if (!fs::is_directory(sub, ec)) return;
  // A shorter report is padded with zeros to the fixed 90 bytes.
  std::vector<uint8_t> bytes(90, 0);
  std::copy(report.begin(), report.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(90, report.size())),
            bytes.begin());
  // The code bytes are the report's own, already replaced by the filler, so no code leaves the
  // vehicle's report in readable form.
  ScrambleConcealedCode(std::span<uint8_t, kConcealedCodeEnd>(bytes.data() + 6, kConcealedCodeEnd));
  // The file is replaced as a whole through WriteFileAtomic.
  WriteFileAtomic(sub / (std::string(name) + ".bin"), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void Downloads::RecorderDone(TKBX3000& v, Download kind, size_t n, int L, int K, const std::string& duration) {
  const sParamPojazdu p = v.ParamCopy();
  const std::string description = std::to_string(p.address) + "/" + std::to_string(p.group) + " " +
                                  std::to_string(L + 1) + "(" + std::to_string(K) + ")" + duration;
  {
    NamedLock lock(kMutexReportStore);
    const std::string stored = StoreReport(kind, description, downloadBuffer_.data(), n, p);
    // The names rotate only when a recording was stored, so current and previous name the last two
    // archived recordings, the pair that RunTally compares.
    if (!stored.empty()) {
      ctx_.blackBox.previous = ctx_.blackBox.current;
      ctx_.blackBox.current = stored;
    }
  }
}

void Downloads::RunTally(TKBX3000& v) {
  namespace fs = std::filesystem;
  const sParamPojazdu p = v.ParamCopy();
  const fs::path root = ctx_.depot.root;
  std::string previous, current;
  {
    NamedLock lock(kMutexReportStore);
    // The names are copied under the lock because they live in the shared context; without both a
    // previous and a current recording there is nothing to compare.
    if (ctx_.blackBox.previous.empty() || ctx_.blackBox.current.empty()) return;
    previous = "temp/raporty" + ctx_.blackBox.previous;
    current = "temp/raporty" + ctx_.blackBox.current;
  }
  const fs::path program = FindProgram("tally", root);
  std::error_code ec;
  // Nothing is done, and nothing is logged, unless both recordings exist under temp/raporty and
  // the tally program is found.
  if (!fs::exists(root / previous, ec) || !fs::exists(root / current, ec) || program.empty())
    return;
  SpawnProgram(program, {previous, current}, root);
  // A fixed pause of tallyWaitMs is given before the output is looked for.
  port_.Sleep(ctx_.timings.tallyWaitMs);
  const fs::path output = root / kTallyOutput;
  if (!fs::exists(output, ec)) {
    port_.Event(port_.Where(v) + " - 0 Tally", log_kind::kEvent);
    return;
  }
  try {
    const auto bytes = ReadFileBytes(output);
    // A failed read goes to the same log line as an exception thrown by the store.
    if (!bytes) throw std::runtime_error("read");
    NamedLock lock(kMutexReportStore);
    StoreReport(Download::kTally, std::to_string(p.address) + "/" + std::to_string(p.group),
                reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), p);
  } catch (const std::exception&) {
    port_.Event(port_.Where(v) + " - 0 Open: " + kTallyOutput, log_kind::kEvent);
  }
  // The output is removed, so it cannot be stored again by a later run.
  fs::remove(output, ec);
}

void Downloads::ConfigurationDone(TKBX3000& v, size_t n) {
  (void)n;
  const sParamPojazdu p = v.ParamCopy();
  // IrDA ports file every vehicle under position 0; other ports use the position of the vehicle's
  // group on this port.
  TGrupa* grupa = ctx_.Group(cfg_.IrdaMode() ? 0 : port_.groups.Position(p.group));
  sKonfigPojazdu block{};
  try {
    std::array<uint8_t, kKonfigPojazduSize> raw{};
    // At most the last block's length is copied, so a short answer leaves the remaining bytes
    // zero.
    std::memcpy(raw.data(), downloadBuffer_.data(),
                std::min({size_t{port_.link.LastBlockLength()}, raw.size(), downloadBuffer_.size()}));
    // 'N' and 'P' in bytes 52 and 53 are read as zero flag and family bytes.
    if (raw[52] == 'N' && raw[53] == 'P') raw[52] = raw[53] = 0;
    // The vehicle sends its block high byte first.
    block = ReadKonfigPojazdu(raw, ByteOrder::kBig);
    bool bankError = false;
    // extra[0] is read and cleared in one edit. When it was set, the held versions of kinds 2 and
    // 3 come from the vehicle's due file set instead of from the block.
    v.EditParam([&](sParamPojazdu& q) { bankError = std::exchange(q.extra[0], 0) != 0; });
    if (bankError) {
      const sWszystkiePliki& set = port_.pliki->SetOf(p);
      block.kind2 = sWersja{set[2].date, set[2].number};
      block.kind3 = sWersja{set[3].date, set[3].number};
    }
    VehicleServiceState& s = ctx_.vehicles.For(&v);
    // The two tariff-bank bits of flags52 set the hold switches of kinds 2 and 3.
    s.hold[2] = block.flags52 & 0x01;
    s.hold[3] = (block.flags52 >> 1) & 0x01;
    // The group takes the block through ctx_.Synchronize, which is given port_.stop.
    if (grupa) ctx_.Synchronize([&] { grupa->PrzyjmijKonfiguracje(p.address, block); }, port_.stop);
  } catch (const std::exception& e) {
    port_.EventNoPort(std::string("WYJATEK KONFIG- Message=") + e.what(), log_kind::kErrorEvent);
    // On an exception the group is given a default, all-zero block.
    if (grupa) ctx_.Synchronize([&] { grupa->PrzyjmijKonfiguracje(p.address, sKonfigPojazdu{}); }, port_.stop);
  }
}

void Downloads::ListDone(TKBX3000& v, Download kind, size_t n) {
  namespace fs = std::filesystem;
  const bool mote = kind == Download::kMoteList;
  // The list is made of 32-byte entries, capped at the vehicle's list size. For example, 100 bytes
  // give 3 entries and the 4 bytes left over are ignored in memory, though the file below gets all
  // n bytes.
  const size_t entries = n / 32;
  const size_t kept = std::min<size_t>(entries, mote ? TKBX3000::kMoteListSize : TKBX3000::kMp3ListSize);
  auto& list = mote ? v.moteList : v.mp3List;
  list.assign(kept, TKBX3000::ListEntry{});
  for (size_t i = 0; i < kept; ++i) std::memcpy(list[i].data(), downloadBuffer_.data() + i * 32, 32);
  (mote ? v.moteCount : v.mp3Count) = static_cast<int>(kept);
  const uint16_t checked = TimeWordOf(ctx_.clock().Now());
  // The check time is stored in the bookkeeping word that belongs to the list kind.
  v.EditStan([&](sStanPojazdu& stan) { (mote ? stan.moteCheckTime : stan.mp3CheckTime) = checked; });

  const std::string shown = mote ? "Data/ListTBL/" : "Data/ListMP3/";
  const fs::path folder = ctx_.depot.root / shown;
  std::error_code ec;
  // A missing folder is created and the outcome logged either way; the write below is attempted
  // regardless.
  if (!fs::is_directory(folder, ec)) {
    const bool made = fs::create_directory(folder, ec) || fs::create_directories(folder, ec);
    port_.EventNoPort((made ? "< CREATE FOLDER >: " : "< ERROR CREATE FOLDER >: ") + shown, log_kind::kErrorEvent);
  }
  // The file is named after the vehicle number and replaced as a whole.
  WriteFileAtomic(folder / (std::to_string(v.ParamCopy().PojNr) + ".bin"),
                  std::string_view(reinterpret_cast<const char*>(downloadBuffer_.data()), n));
}

}  // namespace vkt
