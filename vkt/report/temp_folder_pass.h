// The temporary report folder "temp/raporty": the minute's write test, whose result (the usable
// flag) decides whether reports may be downloaded and imported, and the pass at start-up and
// every hour that finishes the stores a crash or a failed archive copy left there (through the
// report archive's own store, so they land where a normal store puts them) and removes the ".t"
// copies of earlier days.
// Main thread; Usable() any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "vkt/depot/depot_context.h"
#include "vkt/fleet/records.h"

namespace vkt {

class ReportArchive;

class TempReportFolder {
 public:
  static constexpr const char* kFolder = "temp/raporty";
  static constexpr const char* kTestFile = "testfile.$$$";
  static constexpr const char* kTestText = "Wpis testowy do katalogu TEMP\\Raporty!!!!!!";

  // The vehicle record of a vehicle number, for the sub-folder of its reports (a record with only
  // the number when the register does not know it).
  using VehicleOfNumber = std::function<sParamPojazdu(unsigned pojNr)>;

  TempReportFolder(DepotContext context, ReportArchive& archive, VehicleOfNumber vehicleOf)
      : ctx_(std::move(context)), archive_(archive), vehicleOf_(std::move(vehicleOf)) {}

  // Writes and removes a test file; stores the result in the usable flag and returns it.
  bool TempFolderTest();
  // True when a copy into the archive failed. Without a usable "temp" folder it asks the server
  // to close (closeServer) and returns false.
  bool TempFolderPass();

  bool Usable() const { return usable_.load(std::memory_order_relaxed) != 0; }
  // The server's orderly close; nothing when unset.
  std::function<void()> closeServer;

 private:
  bool WriteTestFile(const std::filesystem::path& folder) const;
  bool CopyIntoArchive(const std::filesystem::path& file);
  // An ordinary report left under its ".r" name: the rest of its store; false when it stays.
  bool FinishLeftReport(const std::filesystem::path& file);
  // The other kinds keep their archive name there; a store of this month that made neither copy
  // is finished.
  void FinishInterruptedStores(const std::filesystem::path& folder);
  sParamPojazdu VehicleOf(unsigned pojNr) const;
  void RemoveEarlierDays(const std::filesystem::path& folder);
  std::string NowText() const;
  std::string Text(int n) const;
  void Log(const std::string& text, int kind) const;

  DepotContext ctx_;
  ReportArchive& archive_;
  VehicleOfNumber vehicleOf_;
  std::atomic<uint8_t> usable_{1};
};

}  // namespace vkt
