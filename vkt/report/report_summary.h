// The report summary: three semicolon-separated text files on the state of the fleet (every seen
// vehicle, those still waiting for a file, those whose last report is late) under
// Raporty/XLS/Y<year>/M<month>.
// Main thread only (reads the register without its locks, as the window's button does).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "vkt/depot/depot_context.h"
#include "vkt/fleet/file_set_copies.h"

namespace vkt {

class FleetRegister;

class ReportSummary {
 public:
  // sets: the main window's copies of the file sets; the general one names the current files.
  ReportSummary(DepotContext context, FleetRegister& fleet, const FileSetCopies& sets)
      : ctx_(std::move(context)), fleet_(fleet), sets_(sets) {}

  // Builds and writes the summary; the files written, in order (none when the folder failed).
  std::vector<std::filesystem::path> WriteReportSummary();

 private:
  std::filesystem::path MonthFolder(std::chrono::system_clock::time_point now) const;
  std::string Text(int n) const;
  void Log(const std::string& text, int kind) const;
  std::chrono::system_clock::time_point Now() const;

  DepotContext ctx_;
  FleetRegister& fleet_;
  const FileSetCopies& sets_;
};

}  // namespace vkt
