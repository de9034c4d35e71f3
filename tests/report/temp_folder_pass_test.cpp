/*
 * Tests the temporary report folder under the depot root. One part is its write test, which checks
 * that the folder can hold a file and logs both a failure and the later recovery. The other is its
 * pass, which moves reports left in the folder into the archive. The fixture builds a
 * ReportArchive and a TempReportFolder on the shared context, with a vehicle lookup that gives
 * vehicle 456 its own file set. Whole directory trees, bytes and modification times, are compared
 * to show that a pass finishes a store cut short exactly as a normal store does, and that a second
 * pass then changes nothing.
 */
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "../depot/depot_fixture.h"
#include "vkt/core/texts.h"
#include "vkt/depot/report_archive.h"
#include "vkt/report/temp_folder_pass.h"

namespace vkt::test {
namespace {

class TempFolderTest : public DepotTest {
 protected:
  // Builds expected log lines from the same jezyk texts the code logs, so the tests hold in any
  // language.
  std::string T(int n) const { return jezyk.Text(n); }
  // All temporary reports live in root/temp/raporty, the folder both the write test and the pass
  // work on.
  fs::path Temp(const std::string& name) const { return root / "temp/raporty" / name; }
  // Vehicle 456 keeps its own set, so its reports go to sub-folders "/00456".
  sParamPojazdu Vehicle(unsigned pojNr) const {
    sParamPojazdu v;
    v.PojNr = static_cast<uint16_t>(pojNr);
    v.group = 3;
    if (pojNr == 456) v.type.typ = file_set::kOwn;
    return v;
  }
  // Declared before folder on purpose: members are built in declaration order, and folder takes a
  // reference to this archive.
  ReportArchive archive{context};
  // The lambda captures this, so the folder gets each vehicle's parameters from the fixture
  // whenever it asks for them.
  TempReportFolder folder{context, archive, [this](unsigned pojNr) { return Vehicle(pojNr); }};
};

// Every file under the depot with its bytes and time, apart from the settings.
std::map<std::string, std::pair<std::string, fs::file_time_type>> Tree(const fs::path& root) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Directories and files lying directly in root are skipped, so only files inside sub-folders
    // take part in the comparison.
    if (!e.is_regular_file() || e.path().parent_path() == root) continue;
    // Keys are generic relative paths such as "Raporty/00456/E1500456.r00", and the time is kept
    // too, so a copy with the right bytes but a new time still counts as different.
    files[fs::relative(e.path(), root).generic_string()] = {Bytes(e.path()), e.last_write_time()};
  }
  return files;
}

// A report whose header carries a sequence number and an identity.
std::string Report(uint16_t sequence) {
  // The body is 120 bytes of 'r'; the sequence goes big-endian into the first two bytes, so 7
  // gives byte 0 = 0x00 and byte 1 = 0x07.
  std::string b(120, 'r');
  b[0] = static_cast<char>(sequence >> 8);
  b[1] = static_cast<char>(sequence & 0xFF);
  return b;
}



// The write test's return value and the Usable flag are checked separately: a failure logs a
// kind-11 line with the time, and a success after a failure logs the recovery text.
TEST_F(TempFolderTest, TheWriteTestSetsTheFlagAndReportsOnlyTheReturn) {
  EXPECT_TRUE(folder.Usable()) << "usable from the start";
  EXPECT_TRUE(folder.TempFolderTest());
  EXPECT_TRUE(fs::is_directory(root / "temp/raporty"));
  EXPECT_FALSE(fs::exists(Temp("testfile.$$$")));
  EXPECT_TRUE(log.All().empty());

  fs::remove_all(root / "temp");
  // A plain file now sits where the folder must be, so the folder cannot be created and the test
  // fails.
  WriteBytes(root / "temp/raporty", "a file where the folder belongs");
  EXPECT_FALSE(folder.TempFolderTest());
  EXPECT_FALSE(folder.Usable());
  const LoggedLine* failed = log.Find(T(108) + " 2024-05-15 10:00:00");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, 11);

  fs::remove(root / "temp/raporty");
  // Two successes in a row, yet the recovery text is logged only once: it marks the change from
  // unusable to usable.
  EXPECT_TRUE(folder.TempFolderTest());
  EXPECT_TRUE(folder.TempFolderTest());
  EXPECT_TRUE(folder.Usable());
  EXPECT_EQ(log.Count(T(109)), 1) << "usable again is said once";
}

TEST_F(TempFolderTest, AnOldTestFileIsReplaced) {
  WriteBytes(Temp("testfile.$$$"), "left over");
  // A leftover test file does not make the test fail, and none remains afterwards.
  EXPECT_TRUE(folder.TempFolderTest());
  EXPECT_FALSE(fs::exists(Temp("testfile.$$$")));
}

TEST_F(TempFolderTest, ThePassCopiesLeftReportsAndKeepsTodaysDayCopies) {
  WriteBytes(Temp("E1500123.r00"), "report");
  WriteBytes(root / "Raporty/keep", "");
  const auto made = ManualClock::LocalMoment(2024, 5, 15, 7, 0, 0);
  // The modification time is pinned so the archive copy's time can be compared exactly.
  fs::last_write_time(Temp("E1500123.r00"), std::chrono::file_clock::from_sys(made));

  // The pass copies the report into Raporty with its time, keeps it in the temp folder as a .t00
  // day copy, logs one line per file and a kind-3 summary, and returns false when nothing was left
  // behind.
  EXPECT_FALSE(folder.TempFolderPass());
  EXPECT_EQ(Bytes(root / "Raporty/E1500123.r00"), "report");
  EXPECT_EQ(std::chrono::file_clock::to_sys(fs::last_write_time(root / "Raporty/E1500123.r00")), made);
  EXPECT_EQ(Bytes(Temp("E1500123.t00")), "report");
  EXPECT_FALSE(fs::exists(Temp("E1500123.r00")));
  EXPECT_TRUE(log.Find(T(115) + ": E1500123.r00"));
  const LoggedLine* done = log.Find(T(85) + " - " + T(86));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, 3);

  // On the next day the same pass removes the day copy.
  clock.Set(ManualClock::LocalMoment(2024, 5, 16, 10, 0, 0));
  EXPECT_FALSE(folder.TempFolderPass());
  EXPECT_FALSE(fs::exists(Temp("E1500123.t00"))) << "a day later the day copy goes";
}

TEST_F(TempFolderTest, OnlyDayCopiesOfTodayStay) {
  const std::pair<const char*, bool> cases[] = {
      {"E1500123.t00", true},  {"E1500999.T05", true},  {"E1500123.t100", true},
      {"e1500123.t00", false},  // the day test minds the letter case
      {"E1400123.t00", false}, {"D1500123.t00", false}, {"E15.t00", true}, {"E1.t00", false},
      {"E1500123.r00", true},  // not a day copy
  };
  fs::create_directories(root / "Raporty");
  // Every name exists both in the temp folder and in Raporty, so no report can be copied and only
  // the day-copy rule decides what is removed.
  for (const auto& [name, stays] : cases) WriteBytes(Temp(name), "x");
  for (const auto& [name, stays] : cases) WriteBytes(root / "Raporty" / name, "already there");
  // The return value is ignored; only which files remain is checked.
  folder.TempFolderPass();
  for (const auto& [name, stays] : cases) EXPECT_EQ(fs::exists(Temp(name)), stays) << name;
}

TEST_F(TempFolderTest, AReportAlreadyInTheArchiveStaysForTheNextPass) {
  WriteBytes(Temp("E1500123.r00"), "new");
  // The archive name differs only in letter case, yet it still counts as already stored.
  WriteBytes(root / "Raporty/E1500123.R00", "old");
  // True means a report was left for the next pass; the per-file line and the kind-11 summary both
  // end in text 16.
  EXPECT_TRUE(folder.TempFolderPass());
  EXPECT_EQ(Bytes(root / "Raporty/E1500123.R00"), "old");
  EXPECT_EQ(Bytes(Temp("E1500123.r00")), "new");
  EXPECT_TRUE(log.Find(T(115) + ": E1500123.r00 - " + T(16)));
  const LoggedLine* done = log.Find(T(85) + " - " + T(16));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, 11);
}

TEST_F(TempFolderTest, WithoutATempFolderTheServerCloses) {
  WriteBytes(root / "temp", "a file where the folder belongs");
  int closes = 0;
  // closeServer is a replaceable callback; counting its calls shows the pass asks to close exactly
  // once.
  folder.closeServer = [&] { ++closes; };
  EXPECT_FALSE(folder.TempFolderPass());
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(log.Find("Error directory \"TEMP\" in folder VKT"));
}

TEST_F(TempFolderTest, AStoreACrashCutShortIsFinishedExactlyAsANormalStoreEndsIt) {
  // What a crash leaves: the temporary copy under its archive name and, depending on the moment,
  // none or some of the copies the store makes after it.
  struct Case {
    int kind;
    const char* name;      // the temporary copy
    const char* archived;  // its archive copy
    bool copiesMade;       // the crash came after the backup and archive copies
  } cases[] = {
      {0, "E1500456.r00", "Raporty/00456/E1500456.r00", false},
      {0, "E1500456.r00", "Raporty/00456/E1500456.r00", true},
      {2, "E1500456.b00", "BBox/00456/E1500456.b00", false},
      {6, "E1500456.E00", "Raporty/00456/E1500456.E00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty archive, backup and temp folders, so no earlier case can decide
    // what is found.
    fs::remove_all(root / "Raporty");
    fs::remove_all(root / "BBox");
    fs::remove_all(root / "Copy");
    fs::remove_all(root / "temp");
    // Each case is a process of its own: the archive learns its folders anew after a start.
    ReportArchive archive{context};
    TempReportFolder folder{context, archive, [this](unsigned pojNr) { return Vehicle(pojNr); }};
    const std::string report = Report(7);
    std::string stored;
    // Vehicle 456 has its own set, so the copies go under 00456; stored receives the file name
    // with a leading slash.
    archive.ZapiszRaport(static_cast<int8_t>(c.kind), 0, 0, clock.Now(), stored, jezyk.Text(text::kReportCopy),
                         reinterpret_cast<const uint8_t*>(report.data()), report.size(), Vehicle(456));
    ASSERT_EQ(stored, std::string("/") + c.name);
    // normal is the tree after a complete store, the state the recovery pass must reach again.
    const auto normal = Tree(root);
    ASSERT_EQ(normal.count(c.archived), 1u);
    ASSERT_EQ(normal.count(std::string("Copy/Y2024/M05/00456/") + c.name), 1u);

    // Back to the moment of the crash.
    const fs::path temp = root / "temp/raporty";
    // For kind 0, a finished store leaves the temp copy renamed to .t00; renaming it back restores
    // the moment before that step.
    if (c.kind == 0) fs::rename(temp / "E1500456.t00", temp / c.name);
    if (!c.copiesMade) {
      // A crash before the copies means the archive copy and the Copy copy are both still missing.
      fs::remove(root / c.archived);
      fs::remove(root / "Copy/Y2024/M05/00456" / c.name);
    }
    log.Clear();
    EXPECT_FALSE(folder.TempFolderPass());
    // The times are compared too, so the pass must give its copies the original times, not the
    // time of the pass.
    EXPECT_EQ(Tree(root), normal);
    // The expected path joins the archive folder and the name, for example
    // "Raporty/00456/E1500456.r00".
    EXPECT_TRUE(log.Find(jezyk.Text(text::kStoredIn) + " " + fs::path(c.archived).parent_path().generic_string() + "/" +
                         c.name));
    // Finished stores are left alone by the next pass.
    log.Clear();
    folder.TempFolderPass();
    EXPECT_FALSE(log.Find(jezyk.Text(text::kStoredIn)));
    EXPECT_EQ(Tree(root), normal);
  }
}

}  // namespace
}  // namespace vkt::test
