#include "vkt/link/report_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vkt {
namespace {

std::vector<uint8_t> Report(size_t n, uint16_t lengthWord, uint16_t headerLength) {
  // A report shorter than its length words keeps only the bytes it has.
  std::vector<uint8_t> r(std::max<size_t>(n, 6), 0x11);
  r[2] = static_cast<uint8_t>(lengthWord >> 8);
  r[3] = static_cast<uint8_t>(lengthWord);
  r[4] = static_cast<uint8_t>(headerLength >> 8);
  r[5] = static_cast<uint8_t>(headerLength);
  r.resize(n);
  return r;
}

TEST(ReportChecks, PlausibilityOfTheLengthWords) {
  struct Case {
    size_t n;
    uint16_t a, b;
    bool plausible;
  } cases[] = {
      {600, 500, 100, true},        // the words add up to what arrived
      {700, 500, 100, false},
      {600, 600, 100, true},        // the length word alone names the size
      {600, 600, 40, false},        // header too short
      {40, 40, 60, false},          // report too short
      {0x10000, 0xFFFF, 90, true},  // a long report marks its length as 0xFFFF
      {0x8000, 0xFFFF, 90, false},
      {3, 0, 0, false},             // not even the words
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReportPlausible(Report(c.n, c.a, c.b)), c.plausible) << c.n << " " << c.a << " " << c.b;
}

TEST(ReportChecks, FixUpHidesTheCodeAndDisablesTheCounterRecord) {
  std::vector<uint8_t> r = Report(200, 200, 100);
  r[100] = 7;
  r[103] = 10;   // the next record starts at 110
  r[110] = 0x22;
  r[113] = 4;
  FixUpReport(r);
  EXPECT_EQ(std::string(r.begin() + 41, r.begin() + 47), "YYYYYY");
  EXPECT_EQ(r[110], 0xFF);

  std::vector<uint8_t> other = Report(200, 200, 100);
  other[100] = 7;
  other[103] = 10;
  other[110] = 0x22;
  other[113] = 5;  // another length: kept
  FixUpReport(other);
  EXPECT_EQ(other[110], 0x22);
}

TEST(ReportChecks, RecordsBeyondTheDataAreLeftAlone) {
  std::vector<uint8_t> r = Report(60, 60, 58);
  r[58] = 7;  // its length byte would lie beyond the report
  const std::vector<uint8_t> before = r;
  FixUpReport(r);
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 47, r.end()), std::vector<uint8_t>(before.begin() + 47, before.end()));
  r[5] = 250;  // header length beyond the end
  FixUpReport(r);
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 6, r.begin() + 17), std::vector<uint8_t>(11, 0x11));
}

TEST(ReportChecks, IdentityIsTheTextBeforeTheFirstZeroOrControlByte) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {std::string("DEM000201\x01\x02", 11), "DEM000201"},
      {std::string("DEM0002\0\0\0\0", 11), "DEM0002"},
      {"ABCDEFGHIJK", "ABCDEFGHIJK"},
      {std::string("\0BCDEFGHIJK", 11), ""},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> r = Report(60, 60, 60);
    std::copy(c.bytes.begin(), c.bytes.end(), r.begin() + 6);
    EXPECT_EQ(ReportIdentity(r), c.text);
    EXPECT_EQ(IdentityText({r.data() + 6, 11}), c.text);
  }
  EXPECT_EQ(ReportIdentity(std::vector<uint8_t>(6, 0x41)), "") << "too short for an identity";
}

}  // namespace
}  // namespace vkt
