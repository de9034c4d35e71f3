// An import file as it may lie in the import folder: the first byte gives the length of the
// name, the name follows, the rest is the content read as a report and as a configuration.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vkt/report/import_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t nameLength = std::min<size_t>(data[0], size - 1);
  const std::string name(reinterpret_cast<const char*>(data + 1), nameLength);
  std::vector<uint8_t> content(data + 1 + nameLength, data + size);

  const vkt::ImportName parts = vkt::ParseImportName(name);
  if (parts.month > 12 || parts.day > 31) std::abort();
  if (parts.number && !parts.numbered) std::abort();

  const auto header = vkt::ReadReportHeader(content);
  if (header.has_value() != (content.size() >= vkt::kReportHeaderSize)) std::abort();
  if (header && parts.number) {
    vkt::WriteReportNumber(content, *parts.number);
    if (vkt::ReadReportHeader(content)->pojNr != *parts.number) std::abort();
  }
  const auto block = vkt::ReadConfigurationFile(content);
  if (block.has_value() != (content.size() >= vkt::kConfigurationFileSize)) std::abort();
  if (block && block->flags52 == 'N' && block->family53 == 'P') std::abort();
  return 0;
}
