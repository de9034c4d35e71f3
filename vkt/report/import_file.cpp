/*
 * Parses import file names and reads fixed header fields out of report and configuration bytes,
 * checking lengths first. ParseImportName fills each part on its own, so a name can yield a month
 * without a day or a number. Report words are stored high byte first.
 */
#include "vkt/report/import_file.h"

namespace vkt {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// For "E1500123.R00": E gives month 5, "15" gives day 15, twelve characters make it numbered, and
// "00123" gives number 123.
ImportName ParseImportName(std::string_view name) {
  ImportName parts;
  if (!name.empty()) {
    // The file system finds names in any case, so a lower-case letter is the same month.
    const char letter = name[0] >= 'a' && name[0] <= 'z' ? static_cast<char>(name[0] - 'a' + 'A') : name[0];
    if (letter >= 'A' && letter <= 'L') parts.month = static_cast<uint8_t>(letter - 'A' + 1);
  }
  if (name.size() >= 3 && IsDigit(name[1]) && IsDigit(name[2])) {
    const int day = (name[1] - '0') * 10 + (name[2] - '0');
    if (day >= 1 && day <= 31) parts.day = static_cast<uint8_t>(day);
  }
  parts.numbered = name.size() >= kNumberedNameLength;
  if (parts.numbered) {
    unsigned value = 0;
    bool digits = true;
    for (char c : name.substr(3, 5)) {
      digits = digits && IsDigit(c);
      // A non-digit spoils value, but digits then keeps it from being used.
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // Five digits can exceed a word; such a number names no vehicle.
    if (digits && value <= 0xFFFF) parts.number = static_cast<uint16_t>(value);
  }
  return parts;
}

std::optional<ReportHeader> ReadReportHeader(std::span<const uint8_t> report) {
  if (report.size() < kReportHeaderSize) return std::nullopt;
  ReportHeader h;
  // Bytes 0x01 and 0x2C at offsets 17 and 18 give 300.
  h.pojNr = static_cast<uint16_t>(report[kReportNumberOffset] << 8 | report[kReportNumberOffset + 1]);
  h.address = report[kReportAddressOffset];
  h.group = report[kReportGroupOffset];
  return h;
}

void WriteReportNumber(std::span<uint8_t> report, uint16_t pojNr) {
  if (report.size() < kReportHeaderSize) return;
  report[kReportNumberOffset] = static_cast<uint8_t>(pojNr >> 8);
  report[kReportNumberOffset + 1] = static_cast<uint8_t>(pojNr & 0xFF);
}

std::optional<sKonfigPojazdu> ReadConfigurationFile(std::span<const uint8_t> file) {
  if (file.size() < kConfigurationFileSize) return std::nullopt;
  sKonfigPojazdu block = ReadKonfigPojazdu(file.first(kConfigurationFileSize), ByteOrder::kBig);
  // Only the pair 'N' then 'P' is cleared; either byte on its own is kept.
  if (block.flags52 == 'N' && block.family53 == 'P') {
    block.flags52 = 0;
    block.family53 = 0;
  }
  return block;
}

}  // namespace vkt
