// Turns a configuration record into the operator's HTML page and the one-line value list that
// other tools read. Pure: the file facts and the clock come in, text lines go out.
// Any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "binreport/config_record.h"

namespace vkt {

// What the page says about the record's file besides its content.
struct ConfigFileFacts {
  std::string source;    // the path exactly as the caller gave it (UTF-8)
  uint64_t size = 0;     // bytes
  std::tm writeTime{};   // local last-write time
  std::tm generated{};   // local time of the conversion
};

struct ConfigReport {
  std::vector<std::string> page;  // UTF-8 lines of the ".html" file
  std::string values;             // UTF-8 line of the ".cfg" file
};

// The two files' bytes: Windows-1250, every line ended by CR LF.
struct ConfigReportFiles {
  std::string html;
  std::string cfg;
};

ConfigReport BuildConfigReport(const ConfigRecord& record, const ConfigFileFacts& facts);
ConfigReportFiles EncodeConfigReport(const ConfigReport& report);

// Short date, a blank and long time; the time is left out at exactly midnight.
std::string ReportDateTime(const std::tm& t);

}  // namespace vkt
