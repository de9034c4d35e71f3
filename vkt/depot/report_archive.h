// The report archive: ZapiszRaport names a report that reached the server, writes it into
// "temp/raporty" (file and folder flushed before it returns the name), copies it into the month backup under "Copy" and into the archive folder of
// its kind, and then settles the uncertain reports kept beside it.
// Any thread; stores never overlap (the report store mutex is held for each).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "vkt/depot/depot_context.h"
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

  // "temp/raporty" under the depot folder.
  std::filesystem::path TempFolder() const;
  // The archive folder of a kind, without the vehicle's sub-folder.
  std::string ArchiveFolder(int kind) const;

 private:
  void ExamineUncertain(const std::filesystem::path& folder, const std::string& shownFolder,
                        const std::string& newName, const UncertainRecord& n, unsigned pojNr);
  void FallbackWrite(const std::string& archive, const std::string& name, const uint8_t* data, size_t length,
                     unsigned pojNr);
  void Log(const std::string& text, int kind) const;
  std::string Text(int n) const;

  DepotContext ctx_;
};

}  // namespace vkt
