// An index file as a depot folder may hold it, matched against a vehicle's MP3 list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "vkt/depot/file_kinds.h"
#include "vkt/depot/list_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first bytes stand for the vehicle's list, the rest for the index file.
  const size_t listBytes = size < 64 ? size - size % vkt::kListEntrySize : 64;
  const std::span<const uint8_t> list(data, listBytes);
  std::vector<std::string> index;
  for (auto& line : vkt::SplitLines(vkt::Cp1250ToUtf8(std::string_view(reinterpret_cast<const char*>(data) + listBytes,
                                                                       size - listBytes))))
    if (vkt::ListLineName(line)) index.push_back(line);
  std::vector<std::string> exact, earlier, later;
  for (size_t at = 0; at + vkt::kListEntrySize <= list.size(); at += vkt::kListEntrySize) {
    exact.push_back(vkt::Mp3ListLine(list.data() + at));
    earlier.push_back(vkt::Mp3ListLine(list.data() + at, -1));
    later.push_back(vkt::Mp3ListLine(list.data() + at, +1));
    vkt::MoteListLine(list.data() + at);
  }
  for (const auto& name : vkt::IndexFilesMissing(index, exact, earlier, later))
    if (!vkt::IsPlainFileName(name)) __builtin_trap();
  vkt::Mp3FilesNotListed(index, list);
  vkt::MoteFilesNotListed(index, list);
  return 0;
}
