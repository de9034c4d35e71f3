/*
 * Pure checks over a downloaded report's bytes: Word reads big-endian 16-bit fields that
 * ReportPlausible weighs against the byte count, IdentityText cuts text at the first control byte,
 * and FixUpReport edits the report in place.
 */
#include "vkt/link/report_checks.h"

#include <algorithm>

namespace vkt {
namespace {

// Reads 0 when the two bytes lie past the end, and the 50-byte minimum then rejects such a report.
uint32_t Word(std::span<const uint8_t> r, size_t at) {
  return at + 2 <= r.size() ? uint32_t(r[at]) << 8 | r[at + 1] : 0;
}

constexpr uint8_t kRecordBeforeCounter = 7;
constexpr uint8_t kCounterRecord = 0x22;
constexpr uint8_t kCounterRecordLength = 4;
constexpr uint8_t kDisabledRecord = 0xFF;

}  // namespace

bool ReportPlausible(std::span<const uint8_t> report) {
  using namespace report_layout;
  const size_t n = report.size();
  uint32_t a = Word(report, kLengthWord);
  const uint32_t b = Word(report, kHeaderLength);
  // A may count the whole report or only what follows the header: n=300, B=60, A=240 becomes
  // A=300, which is plausible.
  if (a + b == n) a += b;
  const bool implausible = (a < 0xFFFF && a != n) || a < 50 || b < 50 || (a == 0xFFFF && n < 0xFFFF);
  return !implausible;
}

std::string IdentityText(std::span<const uint8_t> field) {
  std::string text;
  for (uint8_t c : field) {
    if (c < 0x20 || c == 0x7F) break;
    text += static_cast<char>(c);
  }
  return text;
}

std::string ReportIdentity(std::span<const uint8_t> report) {
  using namespace report_layout;
  if (report.size() <= kIdentity) return {};
  return IdentityText(report.subspan(kIdentity, std::min(report.size() - kIdentity, kIdentityLength)));
}

void FixUpReport(std::span<uint8_t> report) {
  using namespace report_layout;
  if (report.size() >= kCode + kCodeLength) std::fill_n(report.begin() + kCode, kCodeLength, uint8_t('Y'));
  const size_t b = Word(report, kHeaderLength);
  if (b + 4 > report.size() || report[b] != kRecordBeforeCounter) return;
  // The length byte at +3 steps to the next record: B=60 with report[63]=10 puts it at 70.
  const size_t next = b + report[b + 3];
  if (next + 4 <= report.size() && report[next] == kCounterRecord && report[next + 3] == kCounterRecordLength)
    report[next] = kDisabledRecord;
}

}  // namespace vkt
