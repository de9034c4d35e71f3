/*
 * Checks ReportSummary::WriteReportSummary, which writes its summary lists as CP1250 text with
 * CRLF endings. They go into a year and month folder under Raporty/XLS, named by NameFileRaportVKT
 * and the clock's time, and the paths are returned. SmallFleet fills the register, and each
 * written file is compared line by line with a reference file under tests/report/data. The last
 * test checks FileSetName and StampText, which give the type names and time texts of those lines.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "report_fixture.h"
#include "vkt/core/texts.h"
#include "vkt/report/report_summary.h"
#include "vkt/report/summary_lines.h"

namespace vkt::test {
namespace {

// Converts to CP1250, zero-fills the field and copies at most N bytes. A text of N bytes or more
// leaves no terminating zero, so fields are read back with an explicit length.
template <size_t N>
void Put(char (&field)[N], const std::string& utf8) {
  const std::string text = Utf8ToCp1250(utf8);
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

// The stamp takes the double date form ToDateTime gives, the same form that Stan().stamp holds.
double Stamp(int y, int mo, int d, int h, int mi, int s) { return ToDateTime(ManualClock::LocalMoment(y, mo, d, h, mi, s)); }

// A missing reference file fails the test and yields no lines, so the size check that follows
// fails too.
std::vector<std::string> Expected(const std::string& name) {
  const fs::path path = fs::path(VKT_SOURCE_DIR) / "tests/report/data" / name;
  const auto bytes = ReadFileBytes(path);
  EXPECT_TRUE(bytes) << path;
  return SplitLines(Cp1250ToUtf8(bytes.value_or("")));
}

class ReportSummaryTest : public ReportTest {
 protected:
  ReportSummaryTest() {
    config.Namevkt[0] = "MPK Testowo";
    config.Namevkt[1] = "Zajezdnia Północ";
    reg.fileSets.general[0].name = "RJ240501.011";
    reg.fileSets.general[2].name = "TR240301.002";
  }

  // Four seen vehicles over two groups and one never seen.
  void SmallFleet() {
    TKBX3000& a = Seen(1, 1, 101);
    Put(a.Konfig().tekst2, "CTRL-B");
    Put(a.Konfig().tekst1, "V9.10");
    Put(a.Stan().vehicleText, "Autobus 1");
    a.Konfig().w18 = 517;
    a.Stan().checkDate = DateWord(2024, 5, 14);
    a.Stan().checkTime = TimeWord(8, 30, 0);
    a.Stan().stamp = Stamp(2024, 5, 15, 9, 0, 0);
    a.Konfig().kind0 = {DateWord(2024, 5, 1), 3};
    a.Stan().heldMp3 = {DateWord(2024, 4, 20), 5};

    TKBX3000& c = Seen(1, 3, 103);
    c.Param().type.typ = file_set::kTest;
    c.Stan().stamp = Stamp(2024, 5, 13, 10, 0, 0);
    c.Stan().numberChanged = Stamp(2024, 5, 14, 12, 30, 15);
    c.Zlecenia()[zlecenie::kWrite + 9] = 1;  // a MOTE table is no invalid file

    TKBX3000& d = Seen(2, 1, 201);
    d.Param().type.typ = file_set::kGroup;
    Put(d.Stan().vehicleText, "Żółw 7");
    Put(d.Konfig().tekst1, "KBX5");
    // 65535 is the largest value the word can hold.
    d.Konfig().w18 = 65535;
    d.Stan().checkDate = DateWord(2024, 5, 15);
    d.Stan().checkTime = TimeWord(9, 59, 58);
    d.Stan().stamp = Stamp(2024, 5, 15, 9, 30, 0);
    d.Zlecenia()[zlecenie::kWrite + 8] = 1;
    d.Stan().heldKind5 = {DateWord(2023, 12, 31), 1};
    d.Stan().heldKind6 = {DateWord(2024, 1, 2), 10};
    // 29 February 2024 exists only in a leap year.
    d.Konfig().kind10 = {DateWord(2024, 2, 29), 0};
    d.Konfig().kind11 = {DateWord(2024, 3, 1), 99};

    TKBX3000& e = Seen(2, 2, 202);
    // Type 3 has no file-set name; FileSetName gives "UNKNOW" for it.
    e.Param().type.typ = 3;
  }

  // Passes only if every LF has a CR before it and a non-empty text ends with CRLF.
  std::vector<std::string> Written(const fs::path& path) {
    const auto bytes = ReadFileBytes(path);
    EXPECT_TRUE(bytes) << path;
    const std::string text = bytes.value_or("");
    EXPECT_TRUE(text.empty() || text.ends_with("\r\n"));
    EXPECT_EQ(text.find('\n') == std::string::npos || text[text.find('\n') - 1] == '\r', true);
    return SplitLines(Cp1250ToUtf8(text));
  }

  void ExpectSameLines(const fs::path& written, const std::string& expected) {
    const auto got = Written(written);
    const auto want = Expected(expected);
    ASSERT_EQ(got.size(), want.size()) << written;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << expected << " line " << i + 1;
  }

  ReportSummary summary{context, fleet, reg.fileSets};
  // The clock's 15 May 2024 gives Y2024 and M5, the month without a leading zero.
  const fs::path month = root / "Raporty/XLS/Y2024/M5";
};

TEST_F(ReportSummaryTest, ASmallFleetGivesTheThreeFilesLineByLine) {
  SmallFleet();
  const auto files = summary.WriteReportSummary();
  // Each name is the NameFileRaportVKT prefix, the list's kind and the clock time with
  // underscores, here 10_00_00.
  const std::vector<fs::path> expected = {month / "DEPOT1RaportVKT 2024-05-15 10_00_00.TXT",
                                          month / "DEPOT1RaportInvalidFile 2024-05-15 10_00_00.TXT",
                                          month / "DEPOT1RaportDateRaport 2024-05-15 10_00_00.TXT"};
  ASSERT_EQ(files, expected);
  ExpectSameLines(files[0], "summary_all.txt");
  ExpectSameLines(files[1], "summary_invalid.txt");
  ExpectSameLines(files[2], "summary_late.txt");
  const LoggedLine* done = log.Find(jezyk.Text(text::kReportSummarySaved));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, 3);
}

// Writing a summary prints vehicle 1/3's number change and then clears it to 0. A second summary
// one second later shows that vehicle's line with its stamp and the fields after it empty.
TEST_F(ReportSummaryTest, ANumberChangeIsPrintedOnce) {
  SmallFleet();
  summary.WriteReportSummary();
  EXPECT_EQ(Vehicle(1, 3).Stan().numberChanged, 0);
  clock.Advance(std::chrono::seconds(1));
  const auto files = summary.WriteReportSummary();
  const auto lines = Written(files[0]);
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_NE(lines[10].find("2024-05-13    10:00:00 ;  ;  ; ;"), std::string::npos) << lines[10];
}

TEST_F(ReportSummaryTest, OnlyTheAllListIsWrittenWhenNoVehicleIsNoted) {
  struct Case {
    const char* what;
    int minHour;
    bool seen;
    size_t files;
    size_t lines;
  };
  // With no seen vehicle only the 9 header lines of the all list are written. MinHourGetRaport 0
  // gives the all list and the invalid-file list, but no late list.
  const Case cases[] = {
      {"no seen vehicle: the header alone", 26, false, 1, 9},
      {"MinHourGetRaport 0 never finds a late report", 0, true, 2, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing Raporty keeps an earlier case's files from mixing into this one.
    fs::remove_all(root / "Raporty");
    config.MinHourGetRaport = c.minHour;
    if (c.seen) SmallFleet();
    const auto files = summary.WriteReportSummary();
    ASSERT_EQ(files.size(), c.files);
    EXPECT_EQ(Written(files[0]).size(), c.lines);
  }
}

// A file standing where Raporty/XLS belongs stops the folder. Nothing is written, the folder is
// logged with kind 11, and the saved text is followed by the write-error text.
TEST_F(ReportSummaryTest, AFolderThatCannotBeMadeWritesNothing) {
  WriteBytes(root / "Raporty/XLS", "a file where the folder belongs");
  SmallFleet();
  EXPECT_TRUE(summary.WriteReportSummary().empty());
  const LoggedLine* level = log.Find(jezyk.Text(text::kCannotCreateFolder) + "Raporty/XLS");
  ASSERT_TRUE(level);
  EXPECT_EQ(level->kind, 11);
  EXPECT_TRUE(log.Find(jezyk.Text(text::kReportSummarySaved) + jezyk.Text(text::kSummaryWriteError)));
}

TEST(SummaryLinesTest, FileSetNamesAndStamps) {
  const char* names[] = {"File-normal", "File-normal-test", "File-vehicle", "UNKNOW",
                         "File-group",  "File-group-test",  "UNKNOW",       "UNKNOW"};
  for (uint16_t typ = 0; typ < 8; ++typ) {
    EXPECT_EQ(FileSetName(typ), names[typ]) << typ;
    // Setting bit 0x0100 leaves the name unchanged, so only the low bits choose it.
    EXPECT_EQ(FileSetName(static_cast<uint16_t>(typ | 0x0100)), names[typ]) << "higher bits do not count";
  }
  // A stamp counts days from 1899-12-30, with the time of day as its fraction. So 45427 is 15 May
  // 2024 and .5 adds 12:00:00, and NaN prints like 0.
  const std::pair<double, const char*> stamps[] = {
      {0, "1899-12-30    00:00:00"},
      {45427.5, "2024-05-15    12:00:00"},
      {45427.999999999, "2024-05-16    00:00:00"},  // rounds to the millisecond first
      {std::numeric_limits<double>::quiet_NaN(), "1899-12-30    00:00:00"},
  };
  for (const auto& [stamp, text] : stamps) EXPECT_EQ(StampText(stamp), text) << stamp;
}

}  // namespace
}  // namespace vkt::test
