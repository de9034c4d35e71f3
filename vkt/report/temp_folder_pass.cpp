/*
 * Checks that the temporary report folder can be written and clears out what earlier runs left in
 * it. TempFolderTest creates, writes and removes a test file, keeps the outcome in the atomic
 * usable flag, and logs each failure and each return to a usable state. TempFolderPass first makes
 * sure the "temp" folder exists, then finishes every ".r" report left in the folder, then finishes
 * this month's stores that still look unfinished, and last deletes ".t" copies whose names carry
 * another day.
 */
#include "vkt/report/temp_folder_pass.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "common/clock.h"
#include "common/find.h"
#include "common/text.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/core/texts.h"
#include "vkt/depot/depot_tree.h"
#include "vkt/depot/report_archive.h"
#include "vkt/report/report_file_moves.h"

namespace vkt {

namespace fs = std::filesystem;

namespace {

// FindFiles collects the paths matching the mask. Only regular files are kept, so symlinks,
// directories and paths whose status fails are skipped. Sorting makes each pass handle files in
// path order.
std::vector<std::string> RegularFiles(const fs::path& folder, const std::string& mask) {
  std::vector<std::string> found;
  FindFiles(folder.string(), mask, found, true, 0);
  std::vector<std::string> files;
  for (auto& path : found) {
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::regular) files.push_back(std::move(path));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// "E1500123.r00" → "E1500123.t00": the type letter after the last dot.
std::string DayCopyName(std::string name) {
  const size_t dot = name.rfind('.');
  // A name with no dot, or ending in a dot, comes back unchanged.
  if (dot != std::string::npos && dot + 1 < name.size()) name[dot + 1] = 't';
  return name;
}

}  // namespace

// Gives an empty text when the context has no language object.
std::string TempReportFolder::Text(int n) const { return ctx_.jezyk ? ctx_.jezyk->Text(n) : std::string(); }

void TempReportFolder::Log(const std::string& text, int kind) const {
  // Nothing is logged when the context has no log.
  if (ctx_.log) ctx_.log->QueueNoPort(text, kind, true);
}

std::string TempReportFolder::NowText() const {
  // Uses the system clock when the context carries none.
  const auto now = ctx_.clock ? ctx_.clock->Now() : std::chrono::system_clock::now();
  return ShortDate(now) + " " + LongTime(now);
}

bool TempReportFolder::WriteTestFile(const fs::path& folder) const {
  const fs::path test = folder / kTestFile;
  std::error_code ec;
  // A leftover test file is removed first. If anything still stands at that path, even a dangling
  // symlink, the test fails.
  fs::remove(test, ec);
  if (fs::exists(fs::symlink_status(test, ec))) return false;
  // O_CREAT with O_EXCL fails if the path appeared in the meantime, and it does not follow a
  // symlink there.
  const int fd = ::open(test.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const size_t length = std::strlen(kTestText);
  const ssize_t written = ::write(fd, kTestText, length);
  ::close(fd);
  fs::remove(test, ec);
  // Passes only when every byte was written and the file could be removed again.
  return written == static_cast<ssize_t>(length) && !fs::exists(fs::symlink_status(test, ec));
}

bool TempReportFolder::TempFolderTest() {
  bool ok = false;
  try {
    const fs::path folder = ctx_.root / kFolder;
    std::error_code ec;
    // A failure to create the folder is not reported here; the write test then fails instead.
    if (!fs::is_directory(folder, ec)) fs::create_directories(folder, ec);
    ok = WriteTestFile(folder);
  } catch (const std::exception&) {
    Log(Text(text::kTemporaryFolderTestFailed) + " " + NowText(), log_kind::kErrorEvent);
    usable_.store(0, std::memory_order_relaxed);
    return false;
  }
  // Usable() still holds the previous result here, so "usable again" is logged only on a change
  // from unusable to usable. The store below must stay after this check.
  if (!ok)
    Log(Text(text::kTemporaryFolderNotUsable) + " " + NowText(), log_kind::kErrorEvent);
  else if (!Usable())
    Log(Text(text::kTemporaryFolderUsableAgain) + " " + NowText(), log_kind::kErrorEvent);
  usable_.store(ok ? 1 : 0, std::memory_order_relaxed);
  return ok;
}

bool TempReportFolder::CopyIntoArchive(const fs::path& file) {
  const std::string name = file.filename().string();
  const fs::path archive = ctx_.root / FolderPath(ctx_.config->Raporty);
  // When the copy fails, the file keeps its ".r" name and the next pass tries it again.
  if (!CopyWithoutReplacing(file, archive / name)) {
    Log(Text(text::kReportCopy) + ": " + name + " - " + Text(text::kError), log_kind::kErrorEvent);
    return false;
  }
  Log(fmt::format("{}: {}", Text(text::kReportCopy), name), log_kind::kErrorEvent);
  std::error_code ec;
  fs::rename(file, file.parent_path() / DayCopyName(name), ec);
  return true;
}

sParamPojazdu TempReportFolder::VehicleOf(unsigned pojNr) const {
  // A number the lookup does not know, or a missing lookup, gives a default record; PojNr is
  // always set to the number asked for.
  sParamPojazdu vehicle = vehicleOf_ ? vehicleOf_(pojNr) : sParamPojazdu{};
  vehicle.PojNr = static_cast<uint16_t>(pojNr);
  return vehicle;
}

bool TempReportFolder::FinishLeftReport(const fs::path& file) {
  const std::string name = file.filename().string();
  const std::optional<StoredReportName> parsed = ParseStoredReportName(name);
  // A name that does not parse as a stored report name goes through a plain copy into the archive
  // folder.
  if (!parsed) return CopyIntoArchive(file);
  if (!archive_.FinishStore(name, VehicleOf(parsed->pojNr), Text(text::kReportCopy))) {
    Log(Text(text::kReportCopy) + ": " + name + " - " + Text(text::kError), log_kind::kErrorEvent);
    return false;
  }
  Log(fmt::format("{}: {}", Text(text::kReportCopy), name), log_kind::kErrorEvent);
  return true;
}

void TempReportFolder::FinishInterruptedStores(const fs::path& folder) {
  const std::tm today = LocalTime(ctx_.clock ? ctx_.clock->Now() : std::chrono::system_clock::now());
  for (const std::string& path : RegularFiles(folder, "*.*")) {
    const std::string name = fs::path(path).filename().string();
    const std::optional<StoredReportName> parsed = ParseStoredReportName(name);
    // The mask "*.*" lists every file. Files that do not parse, have kind 0, or carry another
    // month are skipped; for example, in March tm_mon is 2, so only month 3 passes.
    if (!parsed || parsed->kind == 0 || parsed->month != today.tm_mon + 1) continue;
    const sParamPojazdu vehicle = VehicleOf(parsed->pojNr);
    if (!archive_.StoreLooksUnfinished(name, vehicle)) continue;
    archive_.FinishStore(name, vehicle, Text(text::kReportCopy));
    Log(fmt::format("{}: {}", Text(text::kReportCopy), name), log_kind::kErrorEvent);
  }
}

void TempReportFolder::RemoveEarlierDays(const fs::path& folder) {
  const std::tm today = LocalTime(ctx_.clock ? ctx_.clock->Now() : std::chrono::system_clock::now());
  // The prefix is the month's letter followed by the two-digit day, so on the 5th it is that
  // letter and then "05".
  const std::string prefix = fmt::format("{}{:02d}", MonthLetter(today.tm_mon + 1), today.tm_mday);
  for (const std::string& path : RegularFiles(folder, "*.t??")) {
    const std::string name = fs::path(path).filename().string();
    // Files carrying today's prefix stay. Any other ".t" file is removed, and removal errors are
    // ignored.
    if (name.compare(0, prefix.size(), prefix) == 0) continue;
    std::error_code ec;
    fs::remove(path, ec);
  }
}

bool TempReportFolder::TempFolderPass() {
  std::error_code ec;
  const fs::path temp = ctx_.root / "temp";
  if (!fs::is_directory(temp, ec)) {
    fs::create_directory(temp, ec);
    if (!fs::is_directory(temp, ec)) {
      // Without the "temp" folder the pass stops before touching any report and returns false, the
      // same value as a pass with no failed copy.
      Log("Error directory \"TEMP\" in folder VKT", log_kind::kErrorEvent);
      if (closeServer) closeServer();
      return false;
    }
  }
  const fs::path folder = ctx_.root / kFolder;
  bool failed = false;
  // One failed report does not stop the rest; it only sets the result.
  for (const std::string& path : RegularFiles(folder, "*.r??"))
    if (!FinishLeftReport(path)) failed = true;
  // This runs after the left ".r" reports are handled and before the old day copies are deleted.
  FinishInterruptedStores(folder);
  RemoveEarlierDays(folder);
  if (failed)
    Log(Text(text::kReportsCopy) + " - " + Text(text::kError), log_kind::kErrorEvent);
  else
    Log(Text(text::kReportsCopy) + " - " + Text(text::kCompleted), log_kind::kEvent);
  // True when at least one left report could not be finished.
  return failed;
}

}  // namespace vkt
