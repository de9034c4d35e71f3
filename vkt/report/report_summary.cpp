/*
 * Writes the report summary. WriteReportSummary builds one shared header, then walks the
 * configured groups and their slots, turning each seen vehicle into a line. Every line goes to the
 * all list and, according to its flags, also to the invalid-file and late-report lists.
 * MonthFolder then provides the dated folder, and each list is written as Windows-1250 text. The
 * all list is always written; the others only when they hold a vehicle.
 */
#include "vkt/report/report_summary.h"

#include <fmt/format.h>

#include <system_error>

#include "common/clock.h"
#include "common/named_mutex.h"
#include "common/text.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/core/texts.h"
#include "vkt/depot/depot_tree.h"
#include "vkt/fleet/fleet_register.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/report/summary_lines.h"

namespace vkt {

namespace fs = std::filesystem;

namespace {

// One output file: the name part placed after NameFileRaportVKT, its lines starting with the
// shared header, and the count of vehicle lines, which decides whether a further list is written
// at all.
struct SummaryList {
  const char* namePart;
  std::vector<std::string> lines;
  int vehicles = 0;
};

}  // namespace

std::string ReportSummary::Text(int n) const { return ctx_.jezyk ? ctx_.jezyk->Text(n) : std::string(); }

void ReportSummary::Log(const std::string& text, int kind) const {
  if (ctx_.log) ctx_.log->QueueNoPort(text, kind, true);
}

std::chrono::system_clock::time_point ReportSummary::Now() const {
  return ctx_.clock ? ctx_.clock->Now() : std::chrono::system_clock::now();
}

// Raporty, XLS, Y<year>, M<month>: each made when missing; the month folder, or empty when a
// level could not be made (logged with that level).
fs::path ReportSummary::MonthFolder(std::chrono::system_clock::time_point now) const {
  // The local time of now names the year and month levels; month 3 gives M3, without a leading
  // zero.
  const std::tm t = LocalTime(now);
  std::string level = FolderPath(ctx_.config->Raporty).generic_string();
  const std::string below[] = {"XLS", fmt::format("Y{}", t.tm_year + 1900), fmt::format("M{}", t.tm_mon + 1)};
  std::error_code ec;
  fs::path folder = ctx_.root / FolderPath(level);
  // The Raporty setting may span several folders, so it is made with create_directories. The three
  // levels below are made one at a time so that a failure names the exact level.
  if (!fs::is_directory(folder, ec) && !fs::create_directories(folder, ec)) {
    Log(Text(text::kCannotCreateFolder) + level, log_kind::kErrorEvent);
    return {};
  }
  for (const std::string& name : below) {
    level += "/" + name;
    folder /= name;
    if (!fs::is_directory(folder, ec) && !fs::create_directory(folder, ec)) {
      Log(Text(text::kCannotCreateFolder) + level, log_kind::kErrorEvent);
      return {};
    }
  }
  return folder;
}

std::vector<fs::path> ReportSummary::WriteReportSummary() {
  const TKonfiguracja& config = *ctx_.config;
  const auto now = Now();
  const auto header = SummaryHeader(config.Namevkt, now, sets_.general, [this](int n) { return Text(n); });
  SummaryList all{"RaportVKT ", header}, invalid{"RaportInvalidFile ", header}, late{"RaportDateRaport ", header};

  const double nowStamp = ToDateTime(now);
  int running = 0;
  // Positions start at 1, so group 0 is never listed. The loop stops at GroupsCount or below
  // kGroupPositions, whichever comes first.
  for (int position = 1; position <= config.GroupsCount && position < kGroupPositions; ++position) {
    const TGrupa* grupa = fleet_.Group(position);
    if (!grupa) continue;
    // The lock is taken for one group at a time and released once that group's slots are done.
    NamedLock registerLock(kMutexRegisterUpdate);  // the transmission threads book into the vehicles
    for (int slot = 0; slot < config.Group[position]; ++slot) {
      TKBX3000* v = grupa->Vehicle(slot);
      if (!v || !v->Param().seen) continue;
      // running counts only the vehicles listed, so numbering starts at 1 and has no gaps for
      // empty or unseen slots.
      const VehicleLine line = BuildVehicleLine(
          ++running, {v->Group(), v->Param(), v->Konfig(), v->Zlecenia(), v->Stan()}, nowStamp, config.MinHourGetRaport);
      all.lines.push_back(line.text);
      ++all.vehicles;
      if (line.invalidFile) invalid.lines.push_back(line.text), ++invalid.vehicles;
      if (line.lateReport) late.lines.push_back(line.text), ++late.vehicles;
    }
  }

  std::vector<fs::path> written;
  const fs::path folder = MonthFolder(now);
  std::error_code ec;
  // The folder is checked again even when MonthFolder returned a path.
  if (folder.empty() || !fs::is_directory(folder, ec)) {
    Log(Text(text::kReportSummarySaved) + Text(text::kSummaryWriteError), log_kind::kErrorEvent);
    return written;
  }
  for (const SummaryList* list : {&all, &invalid, &late}) {
    // The all list is written even with no vehicles, as a file holding only the header.
    if (list != &all && list->vehicles == 0) continue;
    // The time is read again for each file, so the three names can differ by the seconds that
    // pass. A name is NameFileRaportVKT, then the list's name part, then the date as YYYY-MM-DD
    // and the time as HH_MM_SS.
    const std::tm t = LocalTime(Now());
    const fs::path path =
        folder / fmt::format("{}{}{:04d}-{:02d}-{:02d} {:02d}_{:02d}_{:02d}.TXT", config.NameFileRaportVKT, list->namePart,
                             t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    // A failed write stops the remaining lists, and the paths returned are only those already
    // written.
    if (!WriteFileAtomic(path, ToCp1250Lines(list->lines))) {
      Log(Text(text::kReportSummarySaved) + Text(text::kSummaryWriteError) + " - WYJATEK RaportXXX->SaveToFile!!!",
          log_kind::kErrorEvent);
      return written;
    }
    written.push_back(path);
  }
  Log(Text(text::kReportSummarySaved), log_kind::kEvent);
  return written;
}

}  // namespace vkt
