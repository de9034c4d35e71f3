// Feeds arbitrary bytes to the configuration record converter as if they were a record file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "binreport/config_record.h"
#include "binreport/config_report.h"

// Only input that parses as a record goes on. The facts are fixed: a made-up path, the input size,
// and a write and generation time of 2024-01-01 at midnight. So a run depends on the bytes alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto parsed = vkt::ParseConfigRecord(bytes);
  const auto* record = std::get_if<vkt::ConfigRecord>(&parsed);
  if (record == nullptr) return 0;

  vkt::ConfigFileFacts facts;
  facts.source = "fuzz/00001.bin";
  facts.size = size;
  facts.writeTime.tm_year = 124;
  facts.writeTime.tm_mday = 1;
  facts.generated = facts.writeTime;
  const auto files = vkt::EncodeConfigReport(vkt::BuildConfigReport(*record, facts));

  const std::string_view end = "</HTML>\r\n";
  // The length checks come before compare, whose position would otherwise wrap below zero; an
  // output that does not end as expected aborts.
  if (files.html.size() < end.size() || files.html.compare(files.html.size() - end.size(), end.size(), end) != 0) {
    std::abort();
  }
  if (files.cfg.size() < 2 || files.cfg.compare(files.cfg.size() - 2, 2, "\r\n") != 0) std::abort();
  return 0;
}
