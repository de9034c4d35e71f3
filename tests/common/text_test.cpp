/*
 * Checks the code-page 1250 conversion in both directions, line splitting on any line end, and the
 * packed date and time words. It also checks the atomic file write and the read-back that goes
 * with it.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace vkt {
namespace {

TEST(Cp1250, RoundTripsEveryByte) {
  std::string all;
  // Byte zero is left out, so the round trip covers the other 255 values.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToCp1250(Cp1250ToUtf8(all)), all);
}

TEST(Cp1250, PolishLettersAndUnmappable) {
  EXPECT_EQ(Cp1250ToUtf8("\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF"), "ąćęłńóśźż");
  EXPECT_EQ(Utf8ToCp1250("Żółw €"), "\xAF\xF3\xB3w \x80");
  // Each character the code page lacks, and a lead byte with no continuation, becomes one question
  // mark.
  EXPECT_EQ(Utf8ToCp1250("日本\xC3"), "???");  // outside the code page, and a cut sequence
}

TEST(Lines, SplitsAnyLineEnd) {
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd\r\n"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\r\n\r\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(ToCp1250Lines({"ł", "x"}), "\xB3\r\nx\r\n");
}

TEST(Words, DateAndTimeWords) {
  EXPECT_EQ(MonthLetter(1), 'A');
  EXPECT_EQ(MonthLetter(12), 'L');
  const uint16_t d = DateWord(2011, 2, 9);
  // Years since 2000 sit from bit 9 up, the month from bit 5 and the day below it: 11*512 + 2*32 +
  // 9 = 5705.
  EXPECT_EQ(d, 11 * 512 + 2 * 32 + 9);
  EXPECT_EQ(DateWordText(d), "11-02-09");
  // A zero word has no date and prints as eight dashes.
  EXPECT_EQ(DateWordText(0), "--------");
  // The word counts seconds of the day halved: 12:30:05 is 45005 seconds, giving 22502.
  EXPECT_EQ(TimeWord(12, 30, 5), (12 * 3600 + 30 * 60 + 5) / 2);
  EXPECT_EQ(TimeWordText(TimeWord(7, 5, 0)), " 7:05");
  const auto parts = DateFromWord(d);
  EXPECT_EQ(parts.year, 2011);
  EXPECT_EQ(parts.month, 2);
  EXPECT_EQ(parts.day, 9);
}

TEST(Files, AtomicWriteReplacesWholeFile) {
  const auto path = std::filesystem::path(testing::TempDir()) / "atomic.txt";
  ASSERT_TRUE(WriteFileAtomic(path, "one"));
  ASSERT_TRUE(WriteFileAtomic(path, "two"));
  EXPECT_EQ(*ReadFileBytes(path), "two");
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
  EXPECT_FALSE(WriteFileAtomic("/nonexistent-dir/x", "x"));
  EXPECT_FALSE(ReadFileBytes(testing::TempDir()).has_value());  // a folder is not a file
}

}  // namespace
}  // namespace vkt
