// The report import: report (".R"), configuration (".V") and vehicle log (".L") files that are
// already on disk enter the server, every minute from the import folder and on the operator's
// command from a list of chosen reports. Reports go to the archive like downloaded ones.
// A file is deleted before its content is stored, so one that cannot be deleted is never stored
// twice; a report whose store then fails completely is written back (or kept in "ImportHold"),
// and a file too short for its header is set aside in the sub-folder "TooShort".
// Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "vkt/depot/depot_context.h"

namespace vkt {

class FleetRegister;
class ReportArchive;

class ReportImport {
 public:
  static constexpr const char* kShortFolder = "TooShort";
  static constexpr const char* kHoldingFolder = "ImportHold";
  static constexpr const char* kMessageCaption = "File Error";

  ReportImport(DepotContext context, ReportArchive& archive, FleetRegister& fleet)
      : ctx_(std::move(context)), archive_(archive), fleet_(fleet) {}

  // The minute's import of PathFolderImportRpr (or of the given configured folder).
  void ImportFolder();
  void ImportFolder(const std::string& configured);
  // The operator's import of chosen reports. Only report files (".r??", ".e??") inside the depot
  // folder or the import folder are taken; others are refused with a message.
  void ImportFiles(const std::vector<std::string>& paths);

  // automatic: problems go to the event log; otherwise to the operator's message box.
  void ImportReport(const std::filesystem::path& path, bool automatic);
  void ImportKonfiguracja(const std::filesystem::path& path, bool automatic);
  void ImportLogPojazdu(const std::filesystem::path& path, bool automatic);

  // Lets the window handle its events between the files of a folder.
  std::function<void()> processMessages;
  // Writes the queued log entries at once; the event log's WritePending when unset.
  std::function<void()> writePendingLog;
  // The operator's message box (caption, text); problems of a manual import are logged when unset.
  std::function<void(const std::string& caption, const std::string& text)> messageBox;

 private:
  std::vector<std::filesystem::path> FilesOf(const std::filesystem::path& folder, const std::string& mask) const;
  bool Allowed(const std::filesystem::path& path) const;
  void Report(const std::string& text, int kind, bool automatic) const;
  bool SetAsideShort(const std::filesystem::path& path, bool automatic);
  void KeepUnstored(const std::filesystem::path& path, const std::string& bytes, std::filesystem::file_time_type time);
  bool FallbackWritten(uint8_t month, uint8_t day, uint16_t pojNr, const std::string& bytes) const;
  void FlushLog() const;
  std::string Text(int n) const;
  void Log(const std::string& text, int kind, bool withTime = true) const;
  std::filesystem::path ImportFolderPath(const std::string& configured) const;

  DepotContext ctx_;
  ReportArchive& archive_;
  FleetRegister& fleet_;
};

}  // namespace vkt
