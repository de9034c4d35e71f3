// What the report import reads from a file before it trusts it: the parts of an import file's
// name and the header fields of a report or configuration file. Everything here checks the
// bytes it is given and never reads past them.
// Any thread (no state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "vkt/fleet/records.h"

namespace vkt {

// Bytes a report needs for the fields the import and the archive read (up to the group byte).
inline constexpr size_t kReportHeaderSize = 61;
// Bytes a configuration file needs for the whole block.
inline constexpr size_t kConfigurationFileSize = kKonfigPojazduSize;
// Names shorter than this carry no vehicle number.
inline constexpr size_t kNumberedNameLength = 12;

// "E1500123.R00": month letter, two-digit day, five-digit vehicle number, type.
struct ImportName {
  uint8_t month = 0;  // 1 … 12; 0 when the first character is not a month letter
  uint8_t day = 0;    // 1 … 31; 0 when the two characters are not such a day
  bool numbered = false;              // the name is long enough to carry a number
  std::optional<uint16_t> number;     // the five characters from the fourth on, when they are one
};
ImportName ParseImportName(std::string_view name);

// Header fields of a report (words high byte first).
struct ReportHeader {
  uint16_t pojNr = 0;   // offset 17
  uint8_t address = 0;  // offset 50
  uint8_t group = 0;    // offset 60
};
inline constexpr size_t kReportNumberOffset = 17;
inline constexpr size_t kReportAddressOffset = 50;
inline constexpr size_t kReportGroupOffset = 60;
// nullopt when the report is too short to hold them.
std::optional<ReportHeader> ReadReportHeader(std::span<const uint8_t> report);
// Puts the vehicle number at offset 17; the report must hold the header.
void WriteReportNumber(std::span<uint8_t> report, uint16_t pojNr);

// The configuration block of a ".V" file, its words turned into host order and an "NP" pair at
// bytes 52 and 53 cleared; nullopt when the file is shorter than the block.
std::optional<sKonfigPojazdu> ReadConfigurationFile(std::span<const uint8_t> file);

}  // namespace vkt
