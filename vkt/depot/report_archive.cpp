/*
 * Stores reports received from vehicles in three copies: a temporary folder, a monthly backup
 * under Copy, and the kind's archive folder. Each name is built from the month letter, day,
 * vehicle number, kind letter and a sequence. ZapiszRaport holds a named lock for the whole store,
 * picks the first sequence whose names are free, writes the copies through a DurableBatch, and
 * gives the caller the name only once the temporary folder is flushed. When the temporary copy
 * cannot be written, FallbackWrite puts a single dated copy into the archive folder. Place
 * rebuilds the backup and archive copies from a report already in the temporary folder, names_
 * tracks the names present in each folder, and archived_ counts archived reports.
 */
#include "vkt/depot/report_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "vkt/depot/durable_batch.h"

namespace vkt {

namespace fs = std::filesystem;

namespace {

constexpr int kLogEvent = 3;
constexpr int kLogError = 11;
// The temporary folder under the root, where each report is written first.
constexpr char kTempReports[] = "temp/raporty";
// The first numbers of a day, tried in order; past them numbering goes on instead of reusing the
// last one, which would overwrite a stored report.
constexpr int kSequenceLimit = 99999;

// Outcome of WriteReportFile; FallbackWrite turns each outcome into its log text.
enum class WriteResult { kOk, kCreateFailed, kWriteFailed };

// Writes the whole report (the fallback beside the archive) and flushes it to the disk; a failed
// write leaves no partial file that a later pass could take for a report.
WriteResult WriteReportFile(const fs::path& path, const uint8_t* data, size_t length,
                            std::chrono::system_clock::time_point moment) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return WriteResult::kCreateFailed;
  // fsync runs only after the whole write succeeded. close is checked too, because it can report a
  // deferred write error.
  bool ok = WriteWholeFile(fd, data, length, moment) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(path.c_str());
    return WriteResult::kWriteFailed;
  }
  return WriteResult::kOk;
}

// Tries a single level first, then the whole chain. Returns true only when the folder exists
// afterwards, whatever the individual calls reported.
bool EnsureFolder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  fs::create_directory(folder, ec);
  if (!fs::is_directory(folder, ec)) fs::create_directories(folder, ec);
  return fs::is_directory(folder, ec);
}

// The recovery's copy of a report already in the temporary folder, keeping its time.
bool CopyReplacing(const fs::path& src, const fs::path& dst) {
  const auto bytes = ReadFileBytes(src);
  if (!bytes || !WriteFileAtomic(dst, *bytes)) return false;
  std::error_code ec;
  const auto time = fs::last_write_time(src, ec);
  if (!ec) fs::last_write_time(dst, time, ec);
  return true;
}

}  // namespace

// Gives each report kind its name letter, the letter of its second name, and the afterKind value
// that picks the steps after a store; kinds without an entry share one default.
ReportKind ReportKindOf(int kind) {
  switch (kind) {
    case 0: return {'r', 't', 0};
    case 2: return {'b', 'Y', 2};
    case 3: return {'s', 'Y', 3};
    case 5: return {'z', 'Y', 2};
    case 6: return {'E', 'r', 6};
    default: return {'x', 'Y', 0};
  }
}

// The name starts with '/', which callers strip with substr(1) before joining it to a folder. With
// month letter L, day 7, vehicle 42, letter r and sequence 3, the name is "/L0700042.r03"; a
// sequence above 99 widens the extension.
std::string ArchiveName(int month, int day, unsigned pojNr, char letter, int sequence) {
  return fmt::format("/{}{:02d}{:05d}.{}{:02d}", MonthLetter(month), day, pojNr, letter, sequence);
}

// Only the selector bits of the type word choose the sub-folder, and vehicles of the general set
// get none. Vehicle 42 with its own set gives "/00042", and group 3 gives "/GROUP003".
std::string ReportSubFolder(const sParamPojazdu& vehicle, std::string_view testDir) {
  switch (vehicle.type.typ & file_set::kSelectorMask) {
    case file_set::kTest: return fmt::format("/{}", testDir);
    case file_set::kOwn: return fmt::format("/{:05d}", vehicle.PojNr);
    case file_set::kGroup: return fmt::format("/GROUP{:03d}", vehicle.group);
    case file_set::kGroupTest: return fmt::format("/GROUP{:03d}/{}", vehicle.group, testDir);
    default: return {};
  }
}

fs::path ReportArchive::TempFolder() const { return ctx_.root / kTempReports; }

// Kinds 2, 3 and 5 have their own configured folders (kind 5 in a Tally sub-folder); every other
// kind goes to the reports folder.
std::string ReportArchive::ArchiveFolder(int kind) const {
  const TKonfiguracja& cfg = *ctx_.config;
  switch (kind) {
    case 2: return FolderPath(cfg.BBox).generic_string();
    case 3: return FolderPath(cfg.SRap).generic_string();
    case 5: return (FolderPath(cfg.SRapTally) / "Tally").generic_string();
    default: return FolderPath(cfg.Raporty).generic_string();
  }
}

void ReportArchive::Log(const std::string& text, int kind) const {
  if (ctx_.log) ctx_.log->QueueNoPort(text, kind, true);
}

std::string ReportArchive::Text(int n) const { return ctx_.jezyk ? ctx_.jezyk->Text(n) : std::string(); }

// Always returns 1. Success shows only in storedName, which stays empty unless the temporary copy
// was placed and its folder flushed. A zero month or day is replaced by today's.
int ReportArchive::ZapiszRaport(int8_t kind, uint8_t month, uint8_t day, std::chrono::system_clock::time_point moment,
                                std::string& storedName, const std::string& description, const uint8_t* data,
                                size_t length, const sParamPojazdu& vehicle, const std::string& replacesUncertain) {
  // Stores holding the same named lock run one at a time, so two of them cannot pick the same free
  // sequence.
  NamedLock lock(kMutexReportStore);
  storedName.clear();
  const auto t0 = ctx_.clock ? ctx_.clock->Now() : std::chrono::system_clock::now();
  const std::tm now = LocalTime(t0);
  if (month == 0 || day == 0) {
    month = static_cast<uint8_t>(now.tm_mon + 1);
    day = static_cast<uint8_t>(now.tm_mday);
  }
  Placement p = PlacementOf(kind, month, vehicle, now);
  const ReportKind rk = p.rk;
  const std::string& archive = p.archive;
  const std::string nrText = std::to_string(p.pojNr);
  std::error_code ec;
  EnsureBackupFolder(p);
  const fs::path& temp = p.temp;
  if (!fs::is_directory(temp, ec)) {
    fs::create_directories(temp, ec);
    if (!fs::is_directory(temp, ec)) Log(std::string("<ERROR CREATE FOLDER: ../") + kTempReports + " !!!>", kLogError);
  }

  // Names are one file whatever their case; the temporary name is checked too, since kinds that
  // keep it there would otherwise truncate an earlier report.
  const fs::path& backup = p.backup;
  std::string& name = p.name;
  std::string& second = p.second;
  // Stops at the first sequence whose four names are all free. If sequences 00 and 01 are taken in
  // the backup, 02 is used; at kSequenceLimit the loop stops whatever is taken.
  for (int sequence = 0;; ++sequence) {
    name = ArchiveName(month, day, p.pojNr, rk.letter, sequence);
    second = ArchiveName(month, day, p.pojNr, rk.secondLetter, sequence);
    if (sequence >= kSequenceLimit) break;
    if (!names_.Holds(backup, name.substr(1)) && !names_.Holds(backup, second.substr(1)) &&
        !names_.Holds(temp, second.substr(1)) && !names_.Holds(temp, name.substr(1)))
      break;
  }

  // The three copies are written under temporary names and made durable together.
  const fs::path tempCopy = temp / name.substr(1);
  DurableBatch batch;
  // The temporary copy goes first; the backup and archive copies are added only when it was
  // written.
  const DurableBatch::Written written = batch.Add(tempCopy, data, length, moment);
  fs::path archiveFolder = ctx_.root / FolderPath(archive);
  bool archiveWritten = false;
  if (written == DurableBatch::Written::kOk) {
    if (!EnsureFolder(archiveFolder)) Log(Text(text::kCannotCreateFolder) + archive, kLogError);
    if (!p.sub.empty()) {
      archiveFolder = JoinFolder(archiveFolder, p.sub);
      if (!EnsureFolder(archiveFolder)) Log(Text(text::kCannotCreateFolder) + archive + p.sub, kLogError);
    }
    batch.Add(backup / name.substr(1), data, length, moment);  // its outcome is not checked
    archiveWritten = batch.Add(archiveFolder / name.substr(1), data, length, moment) == DurableBatch::Written::kOk;
  }
  // placed holds one flag per added copy, in the order the copies were added: temporary, backup,
  // archive.
  const std::vector<bool> placed = batch.Commit();
  if (written == DurableBatch::Written::kCreateFailed) {
    Log(Text(text::kReportWriteError) + "<ERROR CREATE FILE: " + name + " IN FOLDER: ../" + kTempReports + " !!!>" +
            nrText,
        kLogError);
    FallbackWrite(archive, name, data, length, p.pojNr);
  } else if (!placed[0]) {
    Log(Text(text::kReportWriteError) + "<ERROR WRITE FILE: " + name + " IN FOLDER ../" + kTempReports + " !!!>" +
            nrText,
        kLogError);
    FallbackWrite(archive, name, data, length, p.pojNr);
  } else {
    // The name must survive a power cut too: only then may the caller tell the bus the report is
    // taken, so a folder that cannot be flushed gives no name (the copies still stand).
    if (batch.FolderFlushed(temp)) storedName = name;
    else Log(Text(text::kReportWriteError) + "<ERROR FLUSH FOLDER: ../" + kTempReports + " !!!>" + nrText, kLogError);
    // The temporary name is recorded even when the folder flush failed, because the copy itself
    // exists.
    names_.Added(temp, name.substr(1));
    if (placed[1]) names_.Added(backup, name.substr(1));
    if (archiveWritten && placed[2]) {
      names_.ArchiveAdded(archiveFolder, name.substr(1));
      Log(Text(text::kVehicle) + nrText + " - " + Text(text::kStoredIn) + " " + archive + p.sub + name + " " +
              description,
          kLogEvent);
      archived_.fetch_add(1, std::memory_order_relaxed);
      // Not flushed: should the new name be lost, the hourly pass copies the report once more.
      if (rk.afterKind == 0 && (fs::rename(tempCopy, temp / second.substr(1), ec), !ec))
        names_.Added(temp, second.substr(1));
      // The confirmed report takes the place of the uncertain copy stored before its confirmation.
      if (replacesUncertain.size() > 1) {
        // Removal errors are ignored, and the uncertain name is dropped from the archive's list
        // either way.
        for (const fs::path& folder : {archiveFolder, backup, temp}) fs::remove(folder / replacesUncertain.substr(1), ec);
        names_.ArchiveGone(archiveFolder, replacesUncertain.substr(1));
      }
    } else {
      Log(Text(text::kReportWriteError) + nrText + " " + name, kLogError);
    }
  }

  // Kinds with afterKind 0 or 6 examine the reports folder for uncertain copies whatever the
  // store's outcome; p.name is the last name tried.
  if (rk.afterKind == 0 || rk.afterKind == 6) {
    const std::string shown = FolderPath(ctx_.config->Raporty).generic_string() + p.sub;
    ExamineUncertain(JoinFolder(ctx_.root / FolderPath(ctx_.config->Raporty), p.sub), shown, p.name.substr(1),
                     UncertainRecordOf(data, length, t0), p.pojNr);
  }
  return 1;
}

// Gathers every path a store needs and leaves p.name and p.second to the sequence search. Month 3
// gives M03 under the current year's Y folder, then the vehicle's sub-folder.
ReportArchive::Placement ReportArchive::PlacementOf(int kind, int month, const sParamPojazdu& vehicle,
                                                    const std::tm& now) const {
  Placement p;
  p.rk = ReportKindOf(kind);
  p.archive = ArchiveFolder(kind);
  p.sub = ReportSubFolder(vehicle, ctx_.config->TestDir);
  p.pojNr = vehicle.PojNr;
  // The backup's year is the current one, its month the report's.
  p.monthFolder = fmt::format("Y{}/M{:02d}", now.tm_year + 1900, month);
  p.backup = JoinFolder(ctx_.root / "Copy" / p.monthFolder, p.sub);
  p.temp = TempFolder();
  return p;
}

// A failure is only logged, and the backup copy is then simply not placed.
void ReportArchive::EnsureBackupFolder(const Placement& p) const {
  std::error_code ec;
  if (fs::is_directory(p.backup, ec)) return;
  fs::create_directory(ctx_.root / "Copy", ec);
  fs::create_directories(p.backup, ec);
  if (!fs::is_directory(p.backup, ec)) Log("<ERROR CREATE FOLDER: ../Copy/" + p.monthFolder + p.sub + " !!!>", kLogError);
}

// The full path of the archive copy; p.name must already be set.
fs::path ReportArchive::ArchivePlace(const Placement& p) const {
  return JoinFolder(ctx_.root / FolderPath(p.archive), p.sub) / p.name.substr(1);
}

// Rebuilds the backup and archive copies from the temporary one with atomic writes instead of a
// durable batch. Returns true only when the archive copy was written; a backup failure is not
// reported.
bool ReportArchive::Place(const Placement& p, const std::string& description) {
  const fs::path tempCopy = p.temp / p.name.substr(1);
  fs::path archiveFolder = ctx_.root / FolderPath(p.archive);
  if (!EnsureFolder(archiveFolder)) Log(Text(text::kCannotCreateFolder) + p.archive, kLogError);
  if (!p.sub.empty()) {
    archiveFolder = JoinFolder(archiveFolder, p.sub);
    if (!EnsureFolder(archiveFolder)) Log(Text(text::kCannotCreateFolder) + p.archive + p.sub, kLogError);
  }
  if (CopyReplacing(tempCopy, p.backup / p.name.substr(1))) names_.Added(p.backup, p.name.substr(1));
  const std::string nrText = std::to_string(p.pojNr);
  if (CopyReplacing(tempCopy, archiveFolder / p.name.substr(1))) {
    names_.ArchiveAdded(archiveFolder, p.name.substr(1));
    Log(Text(text::kVehicle) + nrText + " - " + Text(text::kStoredIn) + " " + p.archive + p.sub + p.name + " " +
            description,
        kLogEvent);
    archived_.fetch_add(1, std::memory_order_relaxed);
    std::error_code ec;
    if (p.rk.afterKind == 0 && (fs::rename(tempCopy, p.temp / p.second.substr(1), ec), !ec))
      names_.Added(p.temp, p.second.substr(1));
    return true;
  }
  Log(Text(text::kReportWriteError) + nrText + " " + p.name, kLogError);
  return false;
}

// Appends the current date and time to the name and writes the file to the archive folder itself,
// not its sub-folder. The outcome is logged under the error kind, even on success.
void ReportArchive::FallbackWrite(const std::string& archive, const std::string& name, const uint8_t* data,
                                  size_t length, unsigned pojNr) {
  const auto now = ctx_.clock ? ctx_.clock->Now() : std::chrono::system_clock::now();
  const std::string fallback = name + ShortDate(now) + " " + LongTime(now);
  const fs::path folder = ctx_.root / FolderPath(archive);
  EnsureFolder(folder);
  const WriteResult r = WriteReportFile(folder / fallback.substr(1), data, length, now);
  if (r == WriteResult::kOk) names_.ArchiveAdded(folder, fallback.substr(1));
  const char* what = r == WriteResult::kOk            ? "< WRITE FILE: "
                     : r == WriteResult::kCreateFailed ? "<ERROR CREATE FILE: "
                                                       : "<ERROR WRITE FILE: ";
  Log(Text(text::kReportWriteError) + what + fallback + " IN FOLDER ../" + archive + " !!!>" + std::to_string(pojNr),
      kLogError);
}

}  // namespace vkt
