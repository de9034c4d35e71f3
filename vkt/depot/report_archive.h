// The report archive: ZapiszRaport names a report that reached the server, writes it into
// "temp/raporty" (file and folder flushed before it returns the name), copies it into the month backup under "Copy" and into the archive folder of
// its kind, and then settles the uncertain reports kept beside it.
// Any thread; stores never overlap (the report store mutex is held for each).
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vkt/depot/depot_context.h"
#include "vkt/depot/report_name_index.h"
#include "vkt/fleet/records.h"

namespace vkt {

// What a report kind means to the archive.
struct ReportKind {
  char letter;        // of the archive name
  char secondLetter;  // of the second name
  int afterKind;      // the kind the rest of the store treats it as
};
ReportKind ReportKindOf(int kind);

// "/E1500123.r00": month letter, day, vehicle number, letter, sequence number (three digits
// from 100 on). The leading separator is part of the name.
std::string ArchiveName(int month, int day, unsigned pojNr, char letter, int sequence);
// What a stored report's file name ("E1500123.r00", no folder) tells: month, day, vehicle number,
// the kind its letter stands for and the sequence number. nullopt for any other name.
struct StoredReportName {
  int month = 0, day = 0, kind = 0, sequence = 0;
  unsigned pojNr = 0;
};
std::optional<StoredReportName> ParseStoredReportName(std::string_view name);

// The folder of a vehicle's set inside the archive and its backups ("", "/Test", "/00123",
// "/GROUP003", "/GROUP003/Test").
std::string ReportSubFolder(const sParamPojazdu& vehicle, std::string_view testDir);

// An uncertain report as the examination sees it.
struct UncertainRecord {
  uint8_t identity[11] = {};  // bytes 6 to 16
  uint16_t sequence = 0;      // bytes 0 and 1, high byte first
  std::chrono::system_clock::time_point time{};
};
UncertainRecord UncertainRecordOf(const uint8_t* data, size_t length, std::chrono::system_clock::time_point time);

enum class UncertainAction { kNone, kDelete, kRestore, kInvalidate };
struct UncertainDecision {
  int rptdecyzja;
  UncertainAction action;
};
// The new report n against the uncertain file e.
UncertainDecision DecideUncertain(const UncertainRecord& n, const UncertainRecord& e);

class ReportArchive {
 public:
  explicit ReportArchive(DepotContext context) : ctx_(std::move(context)) {}

  // Always 1; storedName is the archive name once the temporary copy is complete, else empty.
  // replacesUncertain: the name an earlier store gave the same report as uncertain; once this
  // store's archive copy is on the disk, that report's copies go (it is not settled as a stranger).
  int ZapiszRaport(int8_t kind, uint8_t month, uint8_t day, std::chrono::system_clock::time_point moment,
                   std::string& storedName, const std::string& description, const uint8_t* data, size_t length,
                   const sParamPojazdu& vehicle, const std::string& replacesUncertain = {});

  // Finishes the store of a report a crash left in the temporary report folder under its archive
  // name (fileName, without folder): the backup and archive copies, the success line, the move
  // to the second name and the uncertain examination, exactly as ZapiszRaport makes them. A
  // different file already under that name in the archive is never replaced: then nothing is
  // copied and the result is false, and the file stays for a later pass.
  bool FinishStore(const std::string& fileName, const sParamPojazdu& vehicle, const std::string& description);
  // For the kinds that keep their temporary copy under the archive name: true when neither the
  // backup nor the archive copy of fileName exists, as after a crash right after the write.
  bool StoreLooksUnfinished(const std::string& fileName, const sParamPojazdu& vehicle) const;

  // "temp/raporty" under the depot folder.
  std::filesystem::path TempFolder() const;
  // The archive folder of a kind, without the vehicle's sub-folder.
  std::string ArchiveFolder(int kind) const;

  // Since start: reports copied into their archive folder, and uncertain reports settled as
  // ordinary reports or marked invalid (any thread).
  uint64_t Archived() const { return archived_.load(std::memory_order_relaxed); }
  uint64_t UncertainRestored() const { return restored_.load(std::memory_order_relaxed); }
  uint64_t UncertainInvalidated() const { return invalidated_.load(std::memory_order_relaxed); }

 private:
  // Where a store puts one report.
  struct Placement {
    ReportKind rk;
    std::string archive;   // the kind's archive folder as configured
    std::string sub;       // the vehicle's sub-folder
    std::string monthFolder;
    std::filesystem::path backup;  // the backup folder
    std::filesystem::path temp;    // the temporary report folder
    std::string name, second;      // with the leading separator
    unsigned pojNr = 0;
  };
  Placement PlacementOf(int kind, int month, const sParamPojazdu& vehicle, const std::tm& now) const;
  void EnsureBackupFolder(const Placement& p) const;
  // The steps after the temporary copy is complete, up to the move to the second name.
  // True when the archive copy was made.
  bool Place(const Placement& p, const std::string& description);
  std::filesystem::path ArchivePlace(const Placement& p) const;
  void ExamineUncertain(const std::filesystem::path& folder, const std::string& shownFolder,
                        const std::string& newName, const UncertainRecord& n, unsigned pojNr);
  void FallbackWrite(const std::string& archive, const std::string& name, const uint8_t* data, size_t length,
                     unsigned pojNr);
  void Log(const std::string& text, int kind) const;
  std::string Text(int n) const;

  DepotContext ctx_;
  std::atomic<uint64_t> archived_{0}, restored_{0}, invalidated_{0};
  ReportNameIndex names_;
};

}  // namespace vkt
