// A vehicle's report as it arrives over the link, through the checks and the fix-up.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vkt/link/report_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> report(data, data + size);
  (void)vkt::ReportPlausible(report);
  (void)vkt::ReportIdentity(report);
  vkt::FixUpReport(report);
  return 0;
}
