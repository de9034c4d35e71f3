// TPliki: a port's file sets. It finds the current data file of every kind in the source
// folders (general, test, per group), checks it, stages it for the port, decides what each
// vehicle is due, and reads staged files while they are written into a vehicle.
// Its own transmission thread (the main window also uses port 1's for evaluation, reading the
// sets without a lock; whole entries are replaced by a refresh).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "vkt/depot/depot_context.h"
#include "vkt/depot/file_kinds.h"
#include "vkt/depot/staged_file.h"
#include "vkt/fleet/records.h"

namespace vkt {

// What the file sets read and change of one vehicle during a refresh.
struct VehicleFiles {
  const sParamPojazdu& param;
  sStanPojazdu& stan;
  sZlecenia& orders;
};

// The register as a refresh walks it; both may be empty.
struct RefreshHooks {
  std::function<void()> betweenGroups;  // lets the main window process its events
  // Calls visit for every vehicle of every group (in IrDA mode the one at position 0).
  std::function<void(const std::function<void(VehicleFiles&)>& visit)> forEachVehicle;
};

enum class ScanResult {
  kNoFolder,
  kNone,
  kUnchanged,
  kNewFile,
  kCannotOpen,
  kDateError,
  kNumberError,
  kChecksumError,
  kCopyError,
};

struct ScanOutcome {
  ScanResult result = ScanResult::kNone;
  sPlik file;  // the newest name (upper case), with its version when it passed
  uint8_t storedSum = 0;
  uint8_t computedSum = 0;
};

class TPliki {
 public:
  TPliki(uint8_t port, bool report, DepotContext context);

  // ---- file sets
  // Re-reads every set; true when any entry changed.
  bool RefreshAll(bool regenerateMp3, bool log, const RefreshHooks& hooks = {});
  // One set: title for the log, sub-folder relative to each kind's source folder.
  bool RefreshSet(const std::string& title, sWszystkiePliki& set, std::string_view sub, bool log);
  // The current file of kind k in source/sub, staged when the kind asks for it.
  ScanOutcome Scan(int kind, const std::string& current, const std::filesystem::path& source, std::string_view sub);
  // Writes the file-set report to the event log (port 1's sets only).
  void FileSetReport();
  // Rebuilds the list index of kind 8 or 9 in source/sub when the listed files changed.
  void GenerateListIndex(int kind, std::string_view sub);
  // The per-vehicle advertisement rule for one vehicle.
  void ApplyAdvertisementRule(VehicleFiles& vehicle, bool log);

  // The set a vehicle's type word selects.
  const sWszystkiePliki& SetOf(const sParamPojazdu& vehicle) const;
  bool HasDueFile(int kind, const sParamPojazdu& vehicle) const;
  // held: the version the vehicle holds; supported: TypSterownika's answer for the kind.
  bool DueFileNewer(int kind, const sParamPojazdu& vehicle, const sWersja& held, bool supported) const;
  std::string NameForVersion(int kind, uint16_t dateWord, int number) const;

  const sWszystkiePliki& General() const { return general_; }
  const sWszystkiePliki& GeneralTest() const { return general_test_; }
  // By index = group number - FirstGroup; an index outside the table gives an empty set.
  const sWszystkiePliki& Group(int index) const;
  const sWszystkiePliki& GroupTest(int index) const;
  const FileKindNames& Names() const { return names_; }
  uint8_t Port() const { return port_; }

  // ---- staged files
  int OpenStaged(int kind, std::string_view name, const sParamPojazdu& vehicle);
  // A staged file named by its path under the kind's staging folder, whatever the vehicle's set
  // (a vehicle's own advertisement, staged by the per-vehicle rule).
  int OpenStagedAt(int kind, std::string_view path) { return staged_.Open(StagingFor(kind, {}), path, kind); }
  size_t ReadBlock(int i, int n, uint8_t* buffer, int kind, uint32_t& offset) {
    return staged_.ReadBlock(i, n, buffer, kind, offset);
  }
  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t count) { return staged_.ReadAt(offset, buffer, count); }
  uint64_t Size() const { return staged_.Size(); }
  void Close() { staged_.Close(); }
  bool NoFile() const { return staged_.NoFile(); }
  // The day type today's calendar entry gives in the timetable bank in force; 1 by default.
  uint8_t DayTypeOfToday();
  // Whether writing tariff bank k would replace the bank the vehicle relies on; the result is
  // also stored in protectionResult (the vehicle's field).
  bool BankProtected(const sKonfigPojazdu& config, int kind, uint8_t& protectionResult) const;

  static constexpr int kGroupSets = kGroupPositions;

 private:
  std::filesystem::path SourceFolder(int kind) const;
  std::string TestDir() const;
  std::filesystem::path StagingFor(int kind, std::string_view sub) const;
  std::string Text(int n) const;
  void Log(const std::string& text, int kind) const;
  std::chrono::system_clock::time_point Now() const;
  std::string ListMask(int kind) const;
  sWszystkiePliki* GroupSet(sWszystkiePliki* sets, int group);
  const sWszystkiePliki* GroupSet(const sWszystkiePliki* sets, int group) const;

  uint8_t port_;
  bool report_;
  DepotContext ctx_;
  FileKindNames names_;
  StagedFile staged_;
  sWszystkiePliki general_{};
  sWszystkiePliki general_test_{};
  std::array<sWszystkiePliki, kGroupSets> group_{};
  std::array<sWszystkiePliki, kGroupSets> group_test_{};
};

// Date and time words of a moment in local time.
uint16_t DateWordOf(std::chrono::system_clock::time_point moment);
uint16_t TimeWordOf(std::chrono::system_clock::time_point moment);

}  // namespace vkt
