/*
 * Tests TPliki's access to staged files and the timetable calendar lookup on a DepotTest folder.
 * The tests cover opening a staged file by kind and name, reading it in 132-byte blocks or at an
 * offset, and the filler mode used when nothing is opened. They also cover refusing names that
 * climb out of the staging folder, picking the timetable bank whose date has come, and
 * BankProtected's answer for the two tariff banks. Size, ReadBlock and ReadAt are only checked
 * after OpenStaged returns 1, and Close ends filler mode.
 */
#include <gtest/gtest.h>

#include "depot_fixture.h"
#include "vkt/depot/pliki.h"
#include "vkt/depot/timetable_calendar.h"

namespace vkt::test {
namespace {

class StagedTest : public DepotTest {
 protected:
  // Every staged path written in these tests lies under root/temp/1.
  TPliki pliki{1, false, context};
};

TEST_F(StagedTest, NoFileModeSendsFillerBlocks) {
  sParamPojazdu v;
  // The test writes no file before these opens, yet OpenStaged still returns 1 for each kind and
  // enters filler mode with a reported size of 66.
  for (int kind : {12, 5, 6, 0}) {
    ASSERT_EQ(pliki.OpenStaged(kind, "RK090315.011", v), 1) << kind;
    EXPECT_TRUE(pliki.NoFile());
    EXPECT_EQ(pliki.Size(), 66u);
    uint8_t block[132];
    uint32_t offset = 99;
    // Block 3 of a 132-byte request yields 131 bytes and resets offset from 99 to 1, whatever the
    // kind.
    EXPECT_EQ(pliki.ReadBlock(3, 132, block, kind, offset), 131u);
    EXPECT_EQ(offset, 1u);
    const bool zeroDword = kind == 5 || kind == 6;
    // Kinds 5 and 6 begin the block with a zero 32-bit word; every other byte is the filler 0xA6.
    for (int i = 0; i < 132; ++i) EXPECT_EQ(block[i], zeroDword && i < 4 ? 0x00 : 0xA6) << kind << " " << i;
    // In filler mode ReadAt hands back no bytes.
    EXPECT_EQ(pliki.ReadAt(0, block, 10), 0u);
    pliki.Close();
    EXPECT_FALSE(pliki.NoFile());
  }
}

TEST_F(StagedTest, ReadsTheSetsStagingFolderWhateverTheCaseOfTheName) {
  std::string bytes(300, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
  // Each byte holds its own index modulo 256, so the first byte of a read shows where in the file
  // it began.
  WriteBytes(root / "temp/1/tr/GROUP003/Test/TR090315.011", bytes);
  sParamPojazdu v;
  v.group = 3;
  v.type.typ = 5;
  // The file is stored in upper case but asked for in lower case; group 3 picks the GROUP003
  // folder.
  ASSERT_EQ(pliki.OpenStaged(2, "tr090315.011", v), 1);
  EXPECT_FALSE(pliki.NoFile());
  EXPECT_EQ(pliki.Size(), 300u);
  uint8_t block[132];
  uint32_t offset = 0;
  // Block n starts at n × 132, so block 1 begins with byte 132, and offset reports the 132 bytes
  // read.
  EXPECT_EQ(pliki.ReadBlock(1, 132, block, 2, offset), 132u);
  EXPECT_EQ(offset, 132u);
  EXPECT_EQ(block[0], 132);
  // Block 2 starts at 264, which leaves only 300 − 264 = 36 bytes.
  EXPECT_EQ(pliki.ReadBlock(2, 132, block, 2, offset), 36u) << "the last block is short";
  // A 10-byte read at 299 is clipped to the one byte left, whose value is 299 − 256 = 43.
  EXPECT_EQ(pliki.ReadAt(299, block, 10), 1u);
  EXPECT_EQ(block[0], 43);
  pliki.Close();
}

TEST_F(StagedTest, NamesThatClimbOutOfTheStagingFolderAreRefused) {
  WriteBytes(root / "temp/1/secret", "x");
  sParamPojazdu v;
  // Parent steps, absolute paths, a climb hidden after a subfolder and an empty name all return 0
  // without entering filler mode, even though temp/1/secret exists.
  for (const char* name : {"../secret", "/etc/passwd", "RK_POJ/../../secret", ""}) {
    EXPECT_EQ(pliki.OpenStaged(5, name, v), 0) << name;
    EXPECT_FALSE(pliki.NoFile()) << name;
  }
  WriteBytes(root / "temp/1/rk/RK_POJ/123/RK090315.011", "own ad");
  // Backslash separators are accepted, and the name is matched regardless of case inside the
  // kind's rk folder.
  ASSERT_EQ(pliki.OpenStaged(5, "RK_POJ\\123\\rk090315.011", v), 1);
  EXPECT_EQ(pliki.Size(), 6u);
}

// A timetable with a calendar of (date, day type) elements of the given size at offset 300.
std::string Timetable(uint16_t date, uint8_t number, std::vector<std::pair<uint16_t, uint8_t>> days,
                      uint16_t elementSize = 4, uint32_t offset = 300) {
  // Numbers are written big-endian. The descriptor at byte 19 + 10 × 14 = 179 holds the calendar
  // offset, its byte length and the element size, and each element starts with the date word
  // followed by the day type.
  std::string b(offset + days.size() * elementSize, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  const size_t d = 19 + 10 * 14;
  put32(d, offset);
  put32(d + 4, static_cast<uint32_t>(days.size() * elementSize));
  b[d + 8] = static_cast<char>(elementSize >> 8);
  b[d + 9] = static_cast<char>(elementSize & 0xFF);
  // Elements shorter than 3 bytes get no content, so the zero-size case produces an empty
  // calendar.
  for (size_t j = 0; j < days.size() && elementSize >= 3; ++j) {
    b[offset + j * elementSize] = static_cast<char>(days[j].first >> 8);
    b[offset + j * elementSize + 1] = static_cast<char>(days[j].first & 0xFF);
    b[offset + j * elementSize + 2] = static_cast<char>(days[j].second);
  }
  SealDataFile(b, date, number);
  return b;
}

TEST_F(StagedTest, TheNewerTimetableBankAppliesFromItsDateOn) {
  const uint16_t may15 = DateWord(2024, 5, 15), may20 = DateWord(2024, 5, 20), may1 = DateWord(2024, 5, 1);
  const std::vector<std::pair<uint16_t, uint8_t>> calendar = {{DateWord(2024, 5, 14), 2}, {may15, 3}, {may20, 4}};
  WriteBytes(root / "RJ/RJ240520.011", Timetable(may20, 1, {{may15, 7}, {may20, 8}}));  // bank 1 in the future
  WriteBytes(root / "RJ/RJ240501.012", Timetable(may1, 1, calendar));
  // RefreshAll loads both banks from the RJ folder before the first lookup. Bank 1 carries the
  // later date, so bank 2 answers first, and 3 is its entry for may15.
  pliki.RefreshAll(false, false);
  EXPECT_EQ(pliki.DayTypeOfToday(), 3) << "bank 2 until bank 1's date";
  clock.Set(ManualClock::LocalMoment(2024, 5, 20, 0, 0, 1));
  EXPECT_EQ(pliki.DayTypeOfToday(), 8) << "bank 1 from its date";
  clock.Set(ManualClock::LocalMoment(2024, 5, 21, 0, 0, 1));
  // May 21 appears in neither calendar, so the lookup falls back to 1.
  EXPECT_EQ(pliki.DayTypeOfToday(), 1) << "no calendar entry for today";
}

// CalendarDayType works on raw timetable bytes and a date, and each malformed layout below yields
// the fallback 1 rather than failing.
TEST(TimetableCalendar, DamagedCalendarsGiveDayTypeOne) {
  const uint16_t today = DateWord(2024, 5, 15);
  EXPECT_EQ(CalendarDayType(Timetable(today, 1, {{today, 5}}), 2024, 5, 15), 5);
  EXPECT_EQ(CalendarDayType(Timetable(today, 1, {{today, 5}}, 3), 2024, 5, 15), 5);
  EXPECT_EQ(CalendarDayType(Timetable(today, 1, {{today, 5}}, 0), 2024, 5, 15), 1) << "zero element size";
  std::string outside = Timetable(today, 1, {{today, 5}});
  outside[159] = outside[160] = outside[161] = static_cast<char>(0xFF);
  EXPECT_EQ(CalendarDayType(outside, 2024, 5, 15), 1) << "points past the end";
  outside[163] = outside[164] = outside[165] = static_cast<char>(0xFF);  // and claims 4 GB
  EXPECT_EQ(CalendarDayType(outside, 2024, 5, 15), 1);
  std::string cut = Timetable(today, 1, {{1, 1}, {2, 2}, {today, 5}});
  // Dropping the last two bytes cuts into the element for today, the one that would have matched.
  EXPECT_EQ(CalendarDayType(std::string_view(cut).substr(0, cut.size() - 2), 2024, 5, 15), 1) << "cut short";
  EXPECT_EQ(CalendarDayType("", 2024, 5, 15), 1);
}

TEST_F(StagedTest, BankProtectionKeepsTheTariffBankInUse) {
  const uint16_t old = DateWord(2024, 5, 1), older = DateWord(2024, 4, 1), future = DateWord(2024, 6, 1);
  struct Case {
    int kind;
    uint8_t flags52;
    sWersja kind2, kind3;
    bool protectedBank;
  };
  // Kind 2 is bank 1 and kind 3 is bank 2. In these cases a bank is protected only when its
  // version date is later than the other bank's, is not in the future, and flags52 does not say
  // the vehicle runs on the other bank (0x02 for bank 1, 0x01 for bank 2). Equal dates and kinds 0
  // and 4 give false.
  const Case cases[] = {
      {2, 0x00, {old, 1}, {older, 1}, true},
      {2, 0x01, {old, 1}, {older, 1}, true},    // runs on bank 1 itself
      {2, 0x02, {old, 1}, {older, 1}, false},   // runs on bank 2: bank 1 is free
      {2, 0x00, {older, 1}, {old, 1}, false},   // bank 1 is the older one
      {2, 0x00, {future, 1}, {older, 1}, false},  // not in force yet
      {3, 0x00, {older, 1}, {old, 2}, true},
      {3, 0x01, {older, 1}, {old, 2}, false},
      {3, 0x00, {old, 2}, {old, 1}, false},
      {0, 0x00, {old, 1}, {older, 1}, false},
      {4, 0x00, {old, 1}, {older, 1}, false},
  };
  for (const Case& c : cases) {
    sKonfigPojazdu k;
    k.flags52 = c.flags52;
    k.kind2 = c.kind2;
    k.kind3 = c.kind3;
    // Starting from 7 shows that, in every case here, BankProtected writes stored: 1 when
    // protected, 0 otherwise.
    uint8_t stored = 7;
    EXPECT_EQ(pliki.BankProtected(k, c.kind, stored), c.protectedBank) << c.kind << " " << int(c.flags52);
    EXPECT_EQ(stored, c.protectedBank ? 1 : 0);
  }
}

}  // namespace
}  // namespace vkt::test
