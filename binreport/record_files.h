// The converter's file side: reads a configuration record from disk and puts its ".html" page
// and ".cfg" value line beside it, both or neither.
// Any thread; two runs on the same record do not share staging files.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>

namespace vkt {

enum class ConvertStatus {
  kConverted,  // both files written
  kNoInput,    // the record does not exist; nothing written
};

struct ConvertError {
  std::string message;  // says which file and why
};

struct ReportPaths {
  std::filesystem::path html;
  std::filesystem::path cfg;
};

// Beside the record, named after it: D/00017.bin gives D/00017.html and D/00017.cfg; a bare
// name stays in the current folder.
ReportPaths ReportPathsFor(const std::filesystem::path& record);

// Converts the record named `source` (the caller's text, shown unchanged on the page).
std::variant<ConvertStatus, ConvertError> ConvertConfigRecordFile(
    const std::string& source, std::chrono::system_clock::time_point now);

}  // namespace vkt
