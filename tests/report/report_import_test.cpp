/*
 * Drives ReportImport over the ReportTest depot: files in the import folder are taken by
 * ImportFolder, or by ImportFiles for operator-chosen paths. Files ending R go to the report
 * archive under Raporty, V files to the seen vehicle with the name's number, and L files into the
 * log. Files that are too short are moved aside, and files that cannot be stored are put back. The
 * tests check where each file ends up and what the log and the messageBox hook receive. They also
 * count calls to the writePendingLog and processMessages hooks. Vehicle lookup, PutBack and
 * WriteNewFile are tested directly.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <vector>

#include "report_fixture.h"
#include "vkt/report/report_file_moves.h"
#include "vkt/report/report_import.h"
#include "vkt/report/vehicle_lookup.h"

namespace vkt::test {
namespace {

class ReportImportTest : public ReportTest {
 protected:
  // Each message box the import raises must carry the caption "File Error"; the texts are kept in
  // order so a test can compare the whole list.
  ReportImportTest() {
    import.messageBox = [this](const std::string& caption, const std::string& text) {
      EXPECT_EQ(caption, "File Error");
      messages.push_back(text);
    };
  }
  // ImportRpt matches the PathFolderImportRpr the fixture sets, relative to the depot root.
  fs::path Incoming(const std::string& name) const { return root / "ImportRpt" / name; }
  // Expectations use the loaded language's text n, so they follow the language file rather than
  // fixed strings.
  std::string T(int n) const { return jezyk.Text(n); }

  ReportImport import{context, archive, fleet};
  std::vector<std::string> messages;
};

// With VktKztNorden on, a header number of 0 is replaced by 123 from the name "E1500123". The
// stored copy keeps the file's time and gets a lowercase extension.
TEST_F(ReportImportTest, AReportWithoutNumberIsStoredUnderTheNumberOfItsName) {
  TKBX3000& v = Seen(1, 2, 0);
  v.Param().type.typ = file_set::kGroup;
  WriteBytes(Incoming("E1500123.R00"), ReportBytes(0, 2, 1));
  const auto made = ManualClock::LocalMoment(2024, 5, 14, 8, 0, 0);
  SetFileTime(Incoming("E1500123.R00"), made);

  import.ImportFolder();

  EXPECT_FALSE(fs::exists(Incoming("E1500123.R00")));
  const fs::path stored = root / "Raporty/GROUP001/E1500123.r00";  // the vehicle's type word chose the folder
  std::string expected = ReportBytes(0, 2, 1);
  // 123 fits one byte, so only the low byte of the header number changes; byte 17 stays 0.
  expected[18] = 123;
  EXPECT_EQ(Bytes(stored), expected);
  EXPECT_EQ(std::chrono::file_clock::to_sys(fs::last_write_time(stored)), made);
  EXPECT_TRUE(log.Find(T(98) + "ImportRpt/E1500123.R00"));
  EXPECT_TRUE(log.Find(T(99) + "E1500123.R00"));
  // The vehicle's stamp is the import's clock time, not the report file's time.
  EXPECT_EQ(v.Stan().stamp, ToDateTime(clock.Now()));
  EXPECT_TRUE(messages.empty());
}

// Without VktKztNorden, a header number of 0 stays, so the stored name carries 00000. 'X' and "99"
// are no month or day, so "X9900555.R01" takes today's E15 and the header's 555, and is stored as
// .r00.
TEST_F(ReportImportTest, AKnownNumberStaysAndTheNameCanLeaveTheDateToday) {
  config.VktKztNorden = false;
  WriteBytes(Incoming("E1500777.R00"), ReportBytes(0, 9, 9));
  WriteBytes(Incoming("X9900555.R01"), ReportBytes(555, 1, 2));
  import.ImportFolder();
  EXPECT_TRUE(fs::exists(root / "Raporty/E1500000.r00")) << "no number fix without VktKztNorden";
  EXPECT_TRUE(fs::exists(root / "Raporty/E1500555.r00")) << "a name without a date takes today";
}

// VehicleAt finds a vehicle by group and address whether seen or not; SeenVehicleAt only a seen
// one. Group 3 is past GroupsCount 2, group 2 has only two vehicles, and 0 is no group or address.
// Number 500 belongs to both a and b, and the lookup gives a, the first in group order. The unseen
// 700 and 0 give nothing.
TEST_F(ReportImportTest, VehiclesAreFoundByGroupAndAddressOrByNumber) {
  TKBX3000& a = Seen(1, 2, 500);
  TKBX3000& b = Seen(2, 1, 500);
  TKBX3000& c = Seen(2, 2, 600);
  TKBX3000& unseen = Vehicle(1, 3);
  unseen.Param().PojNr = 700;
  struct Case {
    int group, address;
    TKBX3000* any;
    TKBX3000* seen;
  };
  const Case cases[] = {
      {1, 2, &a, &a}, {2, 1, &b, &b}, {2, 2, &c, &c}, {1, 3, &unseen, nullptr},
      {3, 1, nullptr, nullptr}, {0, 1, nullptr, nullptr}, {1, 0, nullptr, nullptr}, {2, 3, nullptr, nullptr},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(VehicleAt(fleet, config, k.group, k.address), k.any) << k.group << "/" << k.address;
    EXPECT_EQ(SeenVehicleAt(fleet, config, k.group, k.address), k.seen) << k.group << "/" << k.address;
  }
  const std::pair<uint16_t, TKBX3000*> numbers[] = {{500, &a}, {600, &c}, {700, nullptr}, {0, nullptr}};
  for (const auto& [nr, expected] : numbers) EXPECT_EQ(SeenVehicleNumbered(fleet, config, nr), expected) << nr;
}

// Both the 60-byte report and the one-byte file go to TooShort; the second gets "~1" because the
// first holds the plain name. Neither reaches Raporty, and neither logs text 99.
TEST_F(ReportImportTest, AReportTooShortForItsHeaderIsSetAsideNotStored) {
  WriteBytes(Incoming("E1500123.R00"), ReportBytes(0, 1, 1, 60));
  import.ImportFolder();
  WriteBytes(Incoming("E1500123.R00"), "x");
  import.ImportFolder();

  EXPECT_EQ(Bytes(root / "ImportRpt/TooShort/E1500123.R00"), ReportBytes(0, 1, 1, 60));
  EXPECT_EQ(Bytes(root / "ImportRpt/TooShort/E1500123.R00~1"), "x");
  EXPECT_FALSE(fs::exists(root / "Raporty"));
  EXPECT_TRUE(log.Find("< FILE TOO SHORT - MOVED > :ImportRpt/E1500123.R00 -> ImportRpt/TooShort/E1500123.R00~1"));
  EXPECT_FALSE(log.Find(T(99)));
}

// Files standing where temp/raporty and Raporty belong leave the archive no place. The report is
// written back with its bytes and time, and the line is logged with kind 11.
TEST_F(ReportImportTest, AReportTheArchiveCannotTakeAnywhereIsPutBack) {
  WriteBytes(root / "temp/raporty", "in the way");
  WriteBytes(root / "Raporty", "in the way");
  const std::string report = ReportBytes(321, 1, 1);
  WriteBytes(Incoming("E1500321.R00"), report);
  const auto made = ManualClock::LocalMoment(2024, 5, 14, 8, 0, 0);
  SetFileTime(Incoming("E1500321.R00"), made);

  import.ImportFolder();

  EXPECT_EQ(Bytes(Incoming("E1500321.R00")), report);
  EXPECT_EQ(std::chrono::file_clock::to_sys(fs::last_write_time(Incoming("E1500321.R00"))), made);
  const LoggedLine* line = log.Find("< REPORT NOT STORED - FILE RESTORED > :ImportRpt/E1500321.R00");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->kind, 11);
  EXPECT_FALSE(log.Find(T(99))) << "nothing was imported";
}

// With only temp/raporty blocked, the archive writes into Raporty under the name with the clock
// time appended. The import counts this as stored and removes the incoming file.
TEST_F(ReportImportTest, TheArchivesLastResortFileCountsAsStored) {
  WriteBytes(root / "temp/raporty", "in the way");
  WriteBytes(Incoming("E1500321.R00"), ReportBytes(321, 1, 1));
  import.ImportFolder();
  EXPECT_FALSE(fs::exists(Incoming("E1500321.R00")));
  EXPECT_EQ(Bytes(root / "Raporty/E1500321.r002024-05-15 10:00:00"), ReportBytes(321, 1, 1));
  EXPECT_FALSE(log.Find("< REPORT NOT STORED"));
  EXPECT_TRUE(log.Find(T(99) + "E1500321.R00"));
}

// PutBack returns the path it wrote. That is the original place when free, the holding folder when
// that place is taken, and the holding folder with "~1" when the original folder is missing and
// the plain name there is taken. Each file keeps the time given.
TEST(ReportFileMovesTest, PutBackUsesHoldingWhenTheOriginalPlaceIsGoneOrTaken) {
  // The process id keeps concurrent runs apart, and the first remove_all clears what an earlier
  // run with the same id left.
  const fs::path base = fs::temp_directory_path() / fmt::format("vkt-moves-{}", ::getpid());
  fs::remove_all(base);
  fs::create_directories(base / "in");
  const auto time = fs::file_time_type::clock::now() - std::chrono::hours(5);
  EXPECT_EQ(PutBack(base / "in/A.R00", base / "hold", "one", time), base / "in/A.R00");
  EXPECT_EQ(PutBack(base / "in/A.R00", base / "hold", "two", time), base / "hold/A.R00") << "never over a file";
  EXPECT_EQ(PutBack(base / "gone/A.R00", base / "hold", "three", time), base / "hold/A.R00~1");
  EXPECT_EQ(Bytes(base / "in/A.R00"), "one");
  EXPECT_EQ(Bytes(base / "hold/A.R00"), "two");
  EXPECT_EQ(Bytes(base / "hold/A.R00~1"), "three");
  EXPECT_EQ(fs::last_write_time(base / "hold/A.R00~1"), time);
  // WriteNewFile must fail when a file differing only in letter case already exists.
  EXPECT_FALSE(WriteNewFile(base / "in/a.r00", "case")) << "the same name in another case";
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(base / "in")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"A.R00"}) << "no temporary file stays behind";
  fs::remove_all(base);
}

// The name's number 00201 picks the seen vehicle 2/1. The check date and time come from the file's
// modification time, 14 May 08:30:10, not from the clock.
TEST_F(ReportImportTest, AConfigurationReachesTheSeenVehicleOfItsNumber) {
  TKBX3000& v = Seen(2, 1, 201);
  std::string file(61, '\0');
  file.replace(0, 5, "V9.10");
  file[8] = 0x30;  // kind 0 version, date word high byte first
  file[9] = 0xA1;
  file[10] = 4;
  WriteBytes(Incoming("E1500201.V00"), file);
  SetFileTime(Incoming("E1500201.V00"), ManualClock::LocalMoment(2024, 5, 14, 8, 30, 10));

  import.ImportFolder();

  EXPECT_FALSE(fs::exists(Incoming("E1500201.V00")));
  EXPECT_EQ(v.Konfig().kind0.date, 0x30A1);
  EXPECT_EQ(v.Konfig().kind0.number, 4);
  EXPECT_EQ(std::string(v.Konfig().tekst1, 5), "V9.10");
  EXPECT_EQ(v.configStored, 1);
  EXPECT_STREQ(v.Stan().portName, "EXT");
  EXPECT_EQ(v.Stan().checkDate, DateWord(2024, 5, 14));
  EXPECT_EQ(v.Stan().checkTime, TimeWord(8, 30, 10));
  EXPECT_TRUE(log.Find(T(98) + "ImportRpt/E1500201.V00"));
  EXPECT_TRUE(log.Find(T(99) + "E1500201.V00"));
}

// ImportKonfiguracja is called directly, one file at a time. The vehicle's configuration must stay
// the same whatever the name or size.
TEST_F(ReportImportTest, ConfigurationFilesThatNameNoVehicle) {
  TKBX3000& v = Seen(2, 1, 201);
  const sKonfigPojazdu before = v.Konfig();
  struct Case {
    const char* name;
    size_t size;
    bool removed;
    const char* logged;  // besides 98 and 99
  };
  // "ab201" fills the number field with non-digits, so no number is read and the exception text is
  // logged. The 60-byte file is moved to TooShort without logging text 99.
  const Case cases[] = {
      {"E15.V00", 61, true, nullptr},                              // no number: taken without effect
      {"E15.V01", 3, true, nullptr},
      {"E1500999.V00", 61, true, nullptr},                         // nobody seen with that number
      {"E15ab201.V00", 61, true, "WYJATEK IMPORT KONFIG- Message="},
      {"E1500201.V02", 60, false, "< FILE TOO SHORT - MOVED > :"},  // a cut-off block changes nothing
  };
  for (const Case& c : cases) {
    // The log is cleared per case so Find sees only the lines of this case.
    log.Clear();
    WriteBytes(Incoming(c.name), std::string(c.size, 'Z'));
    import.ImportKonfiguracja(Incoming(c.name), true);
    EXPECT_FALSE(fs::exists(Incoming(c.name))) << c.name;
    EXPECT_EQ(fs::exists(Incoming(std::string("TooShort/") + c.name)), !c.removed) << c.name;
    EXPECT_TRUE(log.Find(T(98) + "ImportRpt/" + c.name)) << c.name;
    EXPECT_EQ(log.Find(T(99) + c.name) != nullptr, c.removed) << c.name;
    if (c.logged) {
      EXPECT_TRUE(log.Find(c.logged)) << c.name;
    }
    EXPECT_EQ(v.Konfig(), before) << c.name;
  }
}

TEST_F(ReportImportTest, AVehicleLogGoesToTheLogWithAWriteEveryThirtyTwoLines) {
  std::vector<std::string> lines;
  // Non-ASCII letters check that lines written in CP1250 reach the log as the same UTF-8 text.
  for (int i = 0; i < 100; ++i) lines.push_back(fmt::format("linia {} zażółć", i));
  WriteBytes(Incoming("E1500123.L00"), ToCp1250Lines(lines));
  // Holds the log's size at each writePendingLog call, showing how many lines were pending when it
  // came.
  std::vector<size_t> pendingAtWrite;
  import.writePendingLog = [&] { pendingAtWrite.push_back(log.All().size()); };

  import.ImportFolder();

  EXPECT_FALSE(fs::exists(Incoming("E1500123.L00")));
  // The opening line and the lines up to index 32, 64 and 96.
  EXPECT_EQ(pendingAtWrite, (std::vector<size_t>{34, 66, 98}));
  const auto& all = log.All();
  // One opening line, the 100 file lines and one closing line give 102.
  ASSERT_EQ(all.size(), 102u);
  // Both the opening and the closing line carry the path with text 164 in parentheses.
  const std::string what = "ImportRpt/E1500123.L00 (" + T(164) + ")";
  EXPECT_EQ(all.front().text, T(98) + what);
  EXPECT_EQ(all.back().text, T(99) + what);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(all[i + 1].text, lines[i]);
    EXPECT_EQ(all[i + 1].kind, 67);
  }
  EXPECT_EQ(all.front().kind, 67);
}

// processMessages runs once after each taken file, when the log's last line names it. So three
// calls in R, V, L order show reports first. The X file and the directory named like a report add
// no call.
TEST_F(ReportImportTest, FilesAreTakenReportsFirstWithTheWindowServedBetweenThem) {
  WriteBytes(Incoming("E1500123.L00"), "linia\r\n");
  WriteBytes(Incoming("E1500123.V00"), std::string(61, '\0'));
  WriteBytes(Incoming("E1500123.R00"), ReportBytes(123, 1, 1));
  WriteBytes(Incoming("E1500123.X00"), ReportBytes(123, 1, 1));
  WriteBytes(Incoming("E150012345.R00"), ReportBytes(123, 1, 1));  // "????????" takes at most eight
  fs::create_directories(Incoming("E1500124.R00"));
  std::vector<std::string> order;
  import.processMessages = [&] { order.push_back(log.All().back().text); };
  import.ImportFolder();
  EXPECT_EQ(order.size(), 3u);
  EXPECT_NE(order[0].find("E1500123.R00"), std::string::npos);
  EXPECT_NE(order[1].find("E1500123.V00"), std::string::npos);
  EXPECT_NE(order[2].find("E1500123.L00"), std::string::npos);
  EXPECT_TRUE(fs::exists(Incoming("E1500123.X00")));
  EXPECT_TRUE(fs::exists(Incoming("E150012345.R00")));
}

// A symbolic link is neither followed nor moved: its target and the link stay, and nothing is
// archived.
TEST_F(ReportImportTest, ALinkInTheImportFolderIsNotFollowed) {
  const fs::path outside = fs::path(root.string() + "-outside");
  WriteBytes(outside / "secret", ReportBytes(123, 1, 1));
  fs::create_directories(root / "ImportRpt");
  fs::create_symlink(outside / "secret", Incoming("E1500123.R00"));
  import.ImportFolder();
  EXPECT_TRUE(fs::exists(outside / "secret"));
  EXPECT_TRUE(fs::is_symlink(Incoming("E1500123.R00")));
  EXPECT_FALSE(fs::exists(root / "Raporty"));
  fs::remove_all(outside);
}

// A missing folder is logged and created. A file standing in its place makes creation fail, which
// is logged as an error.
TEST_F(ReportImportTest, AMissingImportFolderIsCreated) {
  import.ImportFolder("Nowy/Import");
  EXPECT_TRUE(fs::is_directory(root / "Nowy/Import"));
  EXPECT_TRUE(log.Find("Nie istnieje katalog: Nowy/Import"));
  EXPECT_TRUE(log.Find("< CREATE FOLDER > :Nowy/Import"));

  WriteBytes(root / "Zajete", "a file");
  import.ImportFolder("Zajete");
  EXPECT_TRUE(log.Find("< ERROR CREATE FOLDER > :Zajete"));
}

// Paths are taken relative to the depot. Those outside it, through "..", by absolute path, through
// a link leading out, or not named as a report, are refused with a message. The accepted E00
// report is stored as .r00 in Raporty, replacing its own file.
TEST_F(ReportImportTest, TheOperatorImportsChosenReportsOnlyFromTheDepot) {
  const fs::path outside = fs::path(root.string() + "-outside");
  WriteBytes(outside / "E1500124.r00", ReportBytes(124, 1, 1));
  WriteBytes(root / "Raporty/E1500123.E00", ReportBytes(123, 1, 1));
  WriteBytes(root / "notatki.txt", "x");
  WriteBytes(root / "stary/E1500125.r00", ReportBytes(125, 1, 1, 10));
  fs::create_symlink(outside / "E1500124.r00", root / "E1500126.r00");

  import.ImportFiles({"Raporty/E1500123.E00", (outside / "E1500124.r00").string(), "../" + outside.filename().string() + "/E1500124.r00",
                      "notatki.txt", "E1500126.r00", "brak/E1500127.r00", "stary/E1500125.r00"});

  EXPECT_TRUE(fs::exists(root / "Raporty/E1500123.r00"));
  EXPECT_FALSE(fs::exists(root / "Raporty/E1500123.E00"));
  EXPECT_TRUE(fs::exists(outside / "E1500124.r00"));
  EXPECT_TRUE(fs::exists(root / "notatki.txt"));
  EXPECT_TRUE(fs::exists(root / "stary/TooShort/E1500125.r00"));
  const std::vector<std::string> expected = {
      "< IMPORT REFUSED > :" + (outside / "E1500124.r00").string(),
      "< IMPORT REFUSED > :../" + outside.filename().string() + "/E1500124.r00",
      "< IMPORT REFUSED > :notatki.txt",
      "< IMPORT REFUSED > :E1500126.r00",
      "< FILE TOO SHORT - MOVED > :stary/E1500125.r00 -> stary/TooShort/E1500125.r00",
  };
  // The messages hold the refusals in input order, then the TooShort move; the missing file under
  // "brak" adds none.
  EXPECT_EQ(messages, expected);
  EXPECT_TRUE(log.Find(T(99) + "E1500123.E00"));
  fs::remove_all(outside);
}

}  // namespace
}  // namespace vkt::test
