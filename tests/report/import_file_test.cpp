/*
 * Checks the parsers for files a vehicle hands in. ParseImportName reads month, day and number
 * from fixed places of a file name. ReadReportHeader and ReadConfigurationFile take
 * high-byte-first fields out of a byte span and give nothing for fewer than 61 bytes.
 * WriteReportNumber writes a number back into a report header. Each test builds its bytes in a
 * std::string at spelled-out offsets and views them through AsBytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "vkt/report/import_file.h"

namespace vkt {
namespace {

// The span points into the string's own storage, so it stays valid only while s lives and is not
// resized.
std::span<const uint8_t> AsBytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(ImportNameTest, MonthDayAndNumberComeFromTheFixedPlacesOfTheName) {
  struct Case {
    const char* name;
    int month, day;
    bool numbered;
    int number;  // -1: none
  };
  // In "E1500123.R00" the first letter gives the month (these cases run A=1, E=5, L=12), "15"
  // gives the day and "00123" the number 123. A month letter out of range gives month 0 and leaves
  // day and number alone. numbered says only that the name is long enough for the number field;
  // number stays empty when those five characters are not all digits or exceed 65535.
  const Case cases[] = {
      {"E1500123.R00", 5, 15, true, 123},
      {"A0100001.V01", 1, 1, true, 1},
      {"L3165535.L00", 12, 31, true, 65535},
      {"e1500123.r00", 5, 15, true, 123},   // the same file in another case
      {"M1500123.R00", 0, 15, true, 123},   // no thirteenth month
      {"@1500123.R00", 0, 15, true, 123},
      {"E0000123.R00", 5, 0, true, 123},    // no day 0
      {"E3200123.R00", 5, 0, true, 123},
      {"Ex500123.R00", 5, 0, true, 123},
      {"E1565536.R00", 5, 15, true, -1},    // does not fit a word
      {"E15001x3.R00", 5, 15, true, -1},
      {"E15 0123.R00", 5, 15, true, -1},
      {"E15.V00", 5, 15, false, -1},        // too short to carry a number
      {"E150012.R00", 5, 15, false, -1},
      {"E", 5, 0, false, -1},
      {"", 0, 0, false, -1},
  };
  for (const Case& c : cases) {
    const ImportName n = ParseImportName(c.name);
    EXPECT_EQ(n.month, c.month) << c.name;
    EXPECT_EQ(n.day, c.day) << c.name;
    EXPECT_EQ(n.numbered, c.numbered) << c.name;
    // An empty number maps to -1, so one int column covers both "no number" and its value.
    EXPECT_EQ(n.number ? int(*n.number) : -1, c.number) << c.name;
  }
}

// The number sits at bytes 17 and 18 high byte first, so 0x01 then 0x02 reads as 0x0102 = 258. The
// group at index 60 is the last field read, which is why 61 bytes are needed.
TEST(ReportHeaderTest, FieldsAreReadHighByteFirstAndNeedSixtyOneBytes) {
  std::string report(61, '\0');
  report[17] = 0x01;
  report[18] = 0x02;
  report[50] = 7;
  report[60] = 3;
  const auto h = ReadReportHeader(AsBytes(report));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->pojNr, 0x0102);
  EXPECT_EQ(h->address, 7);
  EXPECT_EQ(h->group, 3);
  // Sixty bytes end before index 60, so there is no header; an empty span likewise gives none.
  EXPECT_FALSE(ReadReportHeader(AsBytes(report.substr(0, 60))));
  EXPECT_FALSE(ReadReportHeader({}));

  // 123 fits one byte, so the high byte at 17 becomes 0 and the low byte at 18 becomes 123.
  WriteReportNumber({reinterpret_cast<uint8_t*>(report.data()), report.size()}, 123);
  EXPECT_EQ(report[17], 0);
  EXPECT_EQ(report[18], 123);
}

TEST(ConfigurationFileTest, WordsArriveHighByteFirst) {
  std::string file(70, '\0');
  auto word = [&](size_t at, uint16_t v) {
    file[at] = static_cast<char>(v >> 8);
    file[at + 1] = static_cast<char>(v & 0xFF);
  };
  // Eight version slots, each a date word followed by one number byte, at these offsets; they map
  // in order to kinds 0, 1, 2, 3, 4, 7, 10 and 11 below.
  const size_t versionWords[] = {8, 12, 24, 27, 30, 49, 55, 58};
  // Slot i gets date 0x3000 + i and number 10 + i, so a value landing in the wrong field shows
  // which offset it came from.
  for (size_t i = 0; i < std::size(versionWords); ++i) {
    word(versionWords[i], static_cast<uint16_t>(0x3000 + i));
    file[versionWords[i] + 2] = static_cast<char>(10 + i);
  }
  word(16, 0x1234);
  word(18, 0xABCD);
  word(33, 0x0506);
  file.replace(0, 5, "V9.10");
  file.replace(40, 6, "CTRL-B");
  file[52] = 0x05;
  file[53] = 0x01;

  const auto k = ReadConfigurationFile(AsBytes(file));
  ASSERT_TRUE(k);
  const sWersja* held[] = {&k->kind0, &k->kind1, &k->kind2, &k->kind3, &k->kind4, &k->kind7, &k->kind10, &k->kind11};
  for (size_t i = 0; i < std::size(held); ++i) {
    EXPECT_EQ(held[i]->date, 0x3000 + i) << "word at " << versionWords[i];
    EXPECT_EQ(held[i]->number, 10 + i) << "number after " << versionWords[i];
  }
  EXPECT_EQ(k->w16, 0x1234);
  EXPECT_EQ(k->w18, 0xABCD);
  EXPECT_EQ(k->w33, 0x0506);
  EXPECT_EQ(std::string(k->tekst1, 5), "V9.10");
  EXPECT_EQ(std::string(k->tekst2, 6), "CTRL-B");
  EXPECT_EQ(k->flags52, 0x05);
  EXPECT_EQ(k->family53, 0x01);
}

// 'N' then 'P' at bytes 52 and 53 are read as zero in both fields; any other second byte keeps
// byte 52 as it stands.
TEST(ConfigurationFileTest, AnNpMarkIsClearedAndAShortFileGivesNoBlock) {
  std::string file(61, '\0');
  file[52] = 'N';
  file[53] = 'P';
  const auto k = ReadConfigurationFile(AsBytes(file));
  ASSERT_TRUE(k);
  EXPECT_EQ(k->flags52, 0);
  EXPECT_EQ(k->family53, 0);
  file[53] = 'X';
  EXPECT_EQ(ReadConfigurationFile(AsBytes(file))->flags52, 'N');
  EXPECT_FALSE(ReadConfigurationFile(AsBytes(file.substr(0, 60))));
}

}  // namespace
}  // namespace vkt
