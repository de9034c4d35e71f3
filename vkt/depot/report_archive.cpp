#include "vkt/depot/report_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <system_error>
#include <unordered_set>

#include "common/clock.h"
#include "common/flush_folder.h"
#include "common/named_mutex.h"
#include "common/text.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/depot/depot_tree.h"

namespace vkt {

namespace fs = std::filesystem;

namespace {

constexpr int kLogEvent = 3;
constexpr int kLogError = 11;
constexpr char kTempReports[] = "temp/raporty";
// The first numbers of a day, tried in order; past them numbering goes on instead of reusing the
// last one, which would overwrite a stored report.
constexpr int kSequenceLimit = 99999;

enum class WriteResult { kOk, kCreateFailed, kWriteFailed };

// Writes the whole report and flushes it to the disk; a failed write leaves no partial file that
// a later pass could take for a report.
WriteResult WriteReportFile(const fs::path& path, const uint8_t* data, size_t length,
                            std::chrono::system_clock::time_point moment) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return WriteResult::kCreateFailed;
  size_t done = 0;
  bool ok = true;
  while (done < length) {
    const ssize_t n = ::write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (ok) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(moment.time_since_epoch()).count();
    const timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ::futimens(fd, times);
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(path.c_str());
    return WriteResult::kWriteFailed;
  }
  return WriteResult::kOk;
}

// Replaces dst with a copy of src through a temporary file, keeping src's time.
bool CopyReplacing(const fs::path& src, const fs::path& dst) {
  const auto bytes = ReadFileBytes(src);
  if (!bytes || !WriteFileAtomic(dst, *bytes)) return false;
  std::error_code ec;
  const auto time = fs::last_write_time(src, ec);
  if (!ec) fs::last_write_time(dst, time, ec);
  return true;
}

bool EnsureFolder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  fs::create_directory(folder, ec);
  if (!fs::is_directory(folder, ec)) fs::create_directories(folder, ec);
  return fs::is_directory(folder, ec);
}

std::unordered_set<std::string> UpperNames(const fs::path& folder) {
  std::unordered_set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.insert(ToUpperAscii(it->path().filename().string()));
  return names;
}

// The name without its leading separator, upper case.
std::string Key(const std::string& name) { return ToUpperAscii(std::string_view(name).substr(1)); }

}  // namespace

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

std::string ArchiveName(int month, int day, unsigned pojNr, char letter, int sequence) {
  return fmt::format("/{}{:02d}{:05d}.{}{:02d}", MonthLetter(month), day, pojNr, letter, sequence);
}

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

int ReportArchive::ZapiszRaport(int8_t kind, uint8_t month, uint8_t day, std::chrono::system_clock::time_point moment,
                                std::string& storedName, const std::string& description, const uint8_t* data,
                                size_t length, const sParamPojazdu& vehicle, const std::string& replacesUncertain) {
  NamedLock lock(kMutexReportStore);
  storedName.clear();
  const auto t0 = ctx_.clock ? ctx_.clock->Now() : std::chrono::system_clock::now();
  const std::tm now = LocalTime(t0);
  if (month == 0 || day == 0) {
    month = static_cast<uint8_t>(now.tm_mon + 1);
    day = static_cast<uint8_t>(now.tm_mday);
  }
  const ReportKind rk = ReportKindOf(kind);
  const std::string archive = ArchiveFolder(kind);
  const std::string sub = ReportSubFolder(vehicle, ctx_.config->TestDir);
  const unsigned nr = vehicle.PojNr;
  const std::string nrText = std::to_string(nr);

  const std::string monthFolder = fmt::format("Y{}/M{:02d}", now.tm_year + 1900, month);
  const fs::path backup = JoinFolder(ctx_.root / "Copy" / monthFolder, sub);
  std::error_code ec;
  if (!fs::is_directory(backup, ec)) {
    fs::create_directory(ctx_.root / "Copy", ec);
    fs::create_directories(backup, ec);
    if (!fs::is_directory(backup, ec))
      Log("<ERROR CREATE FOLDER: ../Copy/" + monthFolder + sub + " !!!>", kLogError);
  }
  const fs::path temp = TempFolder();
  if (!fs::is_directory(temp, ec)) {
    fs::create_directories(temp, ec);
    if (!fs::is_directory(temp, ec)) Log(std::string("<ERROR CREATE FOLDER: ../") + kTempReports + " !!!>", kLogError);
  }

  // Names are one file whatever their case; the temporary name is checked too, since kinds that
  // keep it there would otherwise truncate an earlier report.
  const auto inBackup = UpperNames(backup);
  const auto inTemp = UpperNames(temp);
  int sequence = 0;
  std::string name, second;
  for (;; ++sequence) {
    name = ArchiveName(month, day, nr, rk.letter, sequence);
    second = ArchiveName(month, day, nr, rk.secondLetter, sequence);
    if (sequence >= kSequenceLimit) break;
    if (!inBackup.count(Key(name)) && !inBackup.count(Key(second)) && !inTemp.count(Key(second)) &&
        !inTemp.count(Key(name)))
      break;
  }

  const fs::path tempCopy = temp / name.substr(1);
  const WriteResult written = WriteReportFile(tempCopy, data, length, moment);
  if (written == WriteResult::kCreateFailed) {
    Log(Text(61) + "<ERROR CREATE FILE: " + name + " IN FOLDER: ../" + kTempReports + " !!!>" + nrText, kLogError);
    FallbackWrite(archive, name, data, length, nr);
  } else if (written == WriteResult::kWriteFailed) {
    Log(Text(61) + "<ERROR WRITE FILE: " + name + " IN FOLDER ../" + kTempReports + " !!!>" + nrText, kLogError);
    FallbackWrite(archive, name, data, length, nr);
  } else {
    // The name must survive a power cut too: only then may the caller tell the bus the report is
    // taken, so a folder that cannot be flushed gives no name (the copies below still happen).
    if (FlushFolder(temp)) storedName = name;
    else Log(Text(61) + "<ERROR FLUSH FOLDER: ../" + kTempReports + " !!!>" + nrText, kLogError);
    fs::path archiveFolder = ctx_.root / FolderPath(archive);
    if (!EnsureFolder(archiveFolder)) Log(Text(60) + archive, kLogError);
    if (!sub.empty()) {
      archiveFolder = JoinFolder(archiveFolder, sub);
      if (!EnsureFolder(archiveFolder)) Log(Text(60) + archive + sub, kLogError);
    }
    CopyReplacing(tempCopy, backup / name.substr(1));
    if (CopyReplacing(tempCopy, archiveFolder / name.substr(1))) {
      Log(Text(21) + nrText + " - " + Text(59) + " " + archive + sub + name + " " + description, kLogEvent);
      if (rk.afterKind == 0) fs::rename(tempCopy, temp / second.substr(1), ec);
      if (replacesUncertain.size() > 1)
        for (const fs::path& folder : {archiveFolder, backup, temp}) fs::remove(folder / replacesUncertain.substr(1), ec);
    } else {
      Log(Text(61) + nrText + " " + name, kLogError);
    }
  }

  if (rk.afterKind == 0 || rk.afterKind == 6) {
    const std::string shown = FolderPath(ctx_.config->Raporty).generic_string() + sub;
    ExamineUncertain(JoinFolder(ctx_.root / FolderPath(ctx_.config->Raporty), sub), shown, name.substr(1),
                     UncertainRecordOf(data, length, t0), nr);
  }
  return 1;
}

void ReportArchive::FallbackWrite(const std::string& archive, const std::string& name, const uint8_t* data,
                                  size_t length, unsigned pojNr) {
  const auto now = ctx_.clock ? ctx_.clock->Now() : std::chrono::system_clock::now();
  const std::string fallback = name + ShortDate(now) + " " + LongTime(now);
  const fs::path folder = ctx_.root / FolderPath(archive);
  EnsureFolder(folder);
  const WriteResult r = WriteReportFile(folder / fallback.substr(1), data, length, now);
  const char* what = r == WriteResult::kOk            ? "< WRITE FILE: "
                     : r == WriteResult::kCreateFailed ? "<ERROR CREATE FILE: "
                                                       : "<ERROR WRITE FILE: ";
  Log(Text(61) + what + fallback + " IN FOLDER ../" + archive + " !!!>" + std::to_string(pojNr), kLogError);
}

}  // namespace vkt
