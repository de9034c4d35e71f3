/*
 * Checks ReportArchive::ZapiszRaport. Each vehicle report is named after its month letter, day,
 * vehicle number, kind letter and a sequence number, then written to the archive, a monthly backup
 * and a temporary folder. When a folder or a write fails, the store falls back or logs. The same
 * store also settles the vehicle's older uncertain reports, whose outcome DecideUncertain computes
 * from sequence numbers, identities and file times. The fixture's clock stands at 2024-05-15
 * 10:00:00.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "depot_fixture.h"
#include "vkt/core/texts.h"
#include "vkt/depot/report_archive.h"

namespace vkt::test {
namespace {

// A report whose header carries a sequence number and an identity.
std::string Report(uint16_t sequence, char identity = 'A', size_t size = 120) {
  // Bytes 0 and 1 hold the sequence, high byte first, and bytes 6 to 16 hold the eleven identity
  // bytes. The rest is filler.
  std::string b(size, 'r');
  b[0] = static_cast<char>(sequence >> 8);
  b[1] = static_cast<char>(sequence & 0xFF);
  for (int i = 6; i <= 16; ++i) b[i] = identity;
  return b;
}

class ReportArchiveTest : public DepotTest {
 protected:
  std::string Store(int kind, const std::string& bytes, uint8_t month = 0, uint8_t day = 0) {
    // Starting from junk proves that the call overwrites the name, including with an empty one on
    // failure.
    std::string stored = "junk";
    EXPECT_EQ(archive.ZapiszRaport(static_cast<int8_t>(kind), month, day, clock.Now(), stored, "opis",
                                   reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), vehicle),
              1);
    return stored;
  }
  ReportArchive archive{context};
  sParamPojazdu vehicle = [] {
    sParamPojazdu v;
    v.PojNr = 123;
    v.group = 3;
    return v;
  }();
};

TEST_F(ReportArchiveTest, AnOrdinaryReportLandsInTheArchiveTheBackupAndTheTemporaryFolder) {
  // May is the fifth letter, E, followed by day 15, vehicle 00123, kind letter r and sequence 00.
  EXPECT_EQ(Store(0, Report(5)), "/E1500123.r00");
  EXPECT_EQ(Bytes(root / "Raporty/E1500123.r00"), Report(5));
  EXPECT_EQ(Bytes(root / "Copy/Y2024/M05/E1500123.r00"), Report(5));
  // The temporary copy takes t in place of r, and no r copy is left there.
  EXPECT_EQ(Bytes(root / "temp/raporty/E1500123.t00"), Report(5));
  EXPECT_FALSE(fs::exists(root / "temp/raporty/E1500123.r00"));
  const LoggedLine* line = log.Find(jezyk.Text(text::kStoredIn) + " Raporty/E1500123.r00 opis");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->kind, 3);
  EXPECT_EQ(line->text,
            jezyk.Text(text::kVehicle) + "123 - " + jezyk.Text(text::kStoredIn) + " Raporty/E1500123.r00 opis");
  // A second report on the same day takes the next sequence.
  EXPECT_EQ(Store(0, Report(6)), "/E1500123.r01");
}

TEST_F(ReportArchiveTest, KindsChooseLettersAndFolders) {
  struct Case {
    int kind;
    const char* stored;
    const char* archived;
    const char* temp;
  };
  // Kinds 9 and -1 share the x letter and its numbering, and their temporary copies use Y. Kind 6
  // keeps an upper-case E.
  const Case cases[] = {
      {2, "/E1500123.b00", "BBox/E1500123.b00", "E1500123.b00"},
      {3, "/E1500123.s00", "BBox/SRap/E1500123.s00", "E1500123.s00"},
      {5, "/E1500123.z00", "BBox/Tally/Tally/E1500123.z00", "E1500123.z00"},
      {6, "/E1500123.E00", "Raporty/E1500123.E00", "E1500123.E00"},
      {9, "/E1500123.x00", "Raporty/E1500123.x00", "E1500123.Y00"},
      {-1, "/E1500123.x01", "Raporty/E1500123.x01", "E1500123.Y01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Store(c.kind, Report(1, 'K')), c.stored) << c.kind;
    EXPECT_TRUE(fs::exists(root / c.archived)) << c.kind;
    EXPECT_TRUE(fs::exists(root / "temp/raporty" / c.temp)) << c.kind;
  }
}

TEST_F(ReportArchiveTest, AZeroMonthOrDayTakesTodayForBoth) {
  EXPECT_EQ(Store(0, Report(1), 0, 3), "/E1500123.r00");
  EXPECT_EQ(Store(0, Report(2), 3, 0), "/E1500123.r01");
  // The report's own date is used only when both month and day are given: March gives C and day
  // 07.
  EXPECT_EQ(Store(0, Report(3), 3, 7), "/C0700123.r00");
  EXPECT_TRUE(fs::exists(root / "Copy/Y2024/M03/C0700123.r00")) << "the backup goes by the report's month";
}

TEST_F(ReportArchiveTest, TheVehiclesSetChoosesTheSubFolder) {
  // Type words 2 and 0x0A both use the five-digit vehicle number without the BUS prefix that
  // SetSubFolder adds, and type 3 uses no sub-folder.
  const std::pair<uint16_t, const char*> cases[] = {
      {2, "00123"}, {1, "Test"}, {4, "GROUP003"}, {5, "GROUP003/Test"}, {0x0A, "00123"}, {3, ""}};
  for (const auto& [typ, sub] : cases) {
    vehicle.type.typ = typ;
    const std::string name = Store(0, Report(typ));
    EXPECT_TRUE(fs::exists(root / "Raporty" / sub / name.substr(1))) << typ;
    EXPECT_TRUE(fs::exists(root / "Copy/Y2024/M05" / sub / name.substr(1))) << typ;
  }
}

TEST_F(ReportArchiveTest, SequenceNumbersSkipWhatTheBackupAndTemporaryFolderHold) {
  WriteBytes(root / "Copy/Y2024/M05/E1500123.r00", "old");
  WriteBytes(root / "Copy/Y2024/M05/E1500123.T01", "old");  // another spelling, the same name
  WriteBytes(root / "temp/raporty/E1500123.t02", "old");
  WriteBytes(root / "Raporty/E1500123.r03", "the archive is not consulted");
  // Names in the backup and temporary folders count whatever their letter or case, so 00 to 02 are
  // taken. The r03 already in the archive does not stop r03 from being chosen.
  EXPECT_EQ(Store(0, Report(1)), "/E1500123.r03");
  for (int n = 4; n < 100; ++n) WriteBytes(root / fmt::format("Copy/Y2024/M05/E1500123.r{:02d}", n), "x");
  // Past 99, the sequence grows to three digits.
  EXPECT_EQ(Store(0, Report(1)), "/E1500123.r100");
}

TEST_F(ReportArchiveTest, AFullDayGoesOnNumberingInsteadOfOverwriting) {
  for (int n = 0; n < 200; ++n) WriteBytes(root / fmt::format("Copy/Y2024/M05/E1500123.r{:02d}", n), "kept");
  EXPECT_EQ(Store(0, Report(1)), "/E1500123.r200");
  // Existing numbered backups are left untouched.
  EXPECT_EQ(Bytes(root / "Copy/Y2024/M05/E1500123.r199"), "kept");
}

TEST_F(ReportArchiveTest, ATemporaryFolderThatCannotBeMadeStillLeavesTheReportInTheArchive) {
  WriteBytes(root / "temp/raporty", "a file in the way");
  // Without the temporary folder, the call reports failure with an empty name.
  EXPECT_EQ(Store(0, Report(9)), "");
  EXPECT_TRUE(log.Find("<ERROR CREATE FOLDER: ../temp/raporty !!!>"));
  EXPECT_TRUE(log.Find(jezyk.Text(text::kReportWriteError) +
                       "<ERROR CREATE FILE: /E1500123.r00 IN FOLDER: ../temp/raporty !!!>123"));
  // The fallback name is the report name followed by the clock's date and time.
  const std::string fallback = "E1500123.r002024-05-15 10:00:00";
  EXPECT_EQ(Bytes(root / "Raporty" / fallback), Report(9));
  EXPECT_TRUE(
      log.Find(jezyk.Text(text::kReportWriteError) + "< WRITE FILE: /" + fallback + " IN FOLDER ../Raporty !!!>123"));
}

TEST_F(ReportArchiveTest, AFailedArchiveCopyKeepsTheReportUnderItsOwnNameInTheTemporaryFolder) {
  WriteBytes(root / "Raporty", "a file in the way");
  EXPECT_EQ(Store(0, Report(9)), "/E1500123.r00");
  // When the archive copy fails, the temporary copy keeps the r name instead of t.
  EXPECT_EQ(Bytes(root / "temp/raporty/E1500123.r00"), Report(9));
  EXPECT_TRUE(log.Find(jezyk.Text(text::kCannotCreateFolder) + "Raporty"));
  EXPECT_TRUE(log.Find(jezyk.Text(text::kReportWriteError) + "123 /E1500123.r00"));
}

TEST_F(ReportArchiveTest, AFullDiskLosesNothingAlreadyStoredAndLeavesNoHalfReport) {
  EXPECT_EQ(Store(0, Report(1)), "/E1500123.r00");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Every file written from here on is cut at 64 bytes: the disk is full for a 4 KB report.
    signal(SIGXFSZ, SIG_IGN);
    // A 64-byte size limit, with SIGXFSZ ignored, makes larger writes fail instead of killing the
    // process.
    rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string big = Report(2, 'A', 4096);
    std::string stored = "junk";
    archive.ZapiszRaport(0, 0, 0, clock.Now(), stored, "", reinterpret_cast<const uint8_t*>(big.data()), big.size(),
                         vehicle);
    // The child must return an empty name, leave no partial r01 in the temporary folder, and log
    // both failed writes.
    const bool ok = stored.empty() && !fs::exists(root / "temp/raporty/E1500123.r01") &&
                    log.Find("<ERROR WRITE FILE: /E1500123.r01 IN FOLDER ../temp/raporty !!!>123") &&
                    log.Find("<ERROR WRITE FILE: /E1500123.r012024-05-15 10:00:00 IN FOLDER ../Raporty !!!>123");
    // _exit ends the child without running exit handlers or flushing buffers inherited from the
    // test process.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The report stored before the limit is unchanged in both places.
  EXPECT_EQ(Bytes(root / "Raporty/E1500123.r00"), Report(1));
  EXPECT_EQ(Bytes(root / "temp/raporty/E1500123.t00"), Report(1));
}

TEST(UncertainReports, Decisions) {
  const auto t = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000));
  // Six zero bytes followed by eleven identity bytes, the same layout as Report.
  const uint8_t* same = reinterpret_cast<const uint8_t*>("\0\0\0\0\0\0AAAAAAAAAAA");
  auto rec = [&](uint16_t seq, std::chrono::system_clock::time_point when, const char* id = nullptr) {
    UncertainRecord r = UncertainRecordOf(id ? reinterpret_cast<const uint8_t*>(id) : same, 17, when);
    r.sequence = seq;
    return r;
  };
  using A = UncertainAction;
  const auto earlier = t - std::chrono::hours(1);
  struct Case {
    UncertainRecord n, e;
    int rptdecyzja;
    A action;
  };
  // A different identity gives no action. With the same sequence, a file 1464 days older is
  // invalidated and one an hour short of that is deleted. Otherwise the outcome follows the
  // sequences and times: an earlier file with sequence 9 is invalidated against 20 but restored
  // against 19.
  const Case cases[] = {
      {rec(5, t), rec(5, earlier, "\0\0\0\0\0\0BBBBBBBBBBB"), 3, A::kNone},
      {rec(1, t), rec(7, t + std::chrono::hours(1)), 7, A::kRestore},
      {rec(5, t), rec(5, t - std::chrono::hours(24 * 1464)), 6, A::kInvalidate},
      {rec(5, t), rec(5, t - std::chrono::hours(24 * 1463 + 23)), 1, A::kDelete},
      {rec(5, t), rec(3, t + std::chrono::seconds(1)), 5, A::kInvalidate},
      {rec(5, t), rec(4, earlier), 2, A::kRestore},
      {rec(5, t), rec(9, earlier), 4, A::kInvalidate},
      {rec(20, t), rec(9, earlier), 9, A::kInvalidate},
      {rec(19, t), rec(9, earlier), 8, A::kRestore},
  };
  for (const Case& c : cases) {
    const UncertainDecision d = DecideUncertain(c.n, c.e);
    EXPECT_EQ(d.rptdecyzja, c.rptdecyzja);
    EXPECT_EQ(d.action, c.action) << c.rptdecyzja;
  }
}

TEST_F(ReportArchiveTest, UncertainReportsAreSettledByTheNextReport) {
  const auto past = std::chrono::file_clock::from_sys(clock.Now() - std::chrono::hours(2));
  const auto future = std::chrono::file_clock::from_sys(clock.Now() + std::chrono::hours(2));
  WriteBytes(root / "Raporty/D0100123.E00", Report(7));  // a duplicate of the new report
  fs::last_write_time(root / "Raporty/D0100123.E00", past);
  WriteBytes(root / "Raporty/D0200123.E00", Report(6));  // the one just before it
  fs::last_write_time(root / "Raporty/D0200123.E00", past);
  WriteBytes(root / "Raporty/D0300123.e00", Report(3));  // newer than the store
  fs::last_write_time(root / "Raporty/D0300123.e00", future);
  WriteBytes(root / "Raporty/D0400123.E00", Report(6, 'Z'));  // another vehicle's report
  WriteBytes(root / "Raporty/D0500123.E00", Report(6));  // would be restored, but its name is taken
  WriteBytes(root / "Raporty/D0500123.r00", "ordinary");
  fs::last_write_time(root / "Raporty/D0500123.E00", past);

  // One store of sequence 7 must delete the duplicate, restore sequence 6 as R00, and rename the
  // newer-dated file to F00. It must leave the other identity and the blocked restore in place.
  Store(0, Report(7));
  EXPECT_FALSE(fs::exists(root / "Raporty/D0100123.E00"));
  EXPECT_TRUE(log.Find("PLIK: Raporty/D0100123.E00 USUNIETY Z POWODU DUBLOWANIA !!! poj:123"));
  EXPECT_EQ(Bytes(root / "Raporty/D0200123.R00"), Report(6));
  EXPECT_TRUE(log.Find("PRZYWROCENIE \\ ZMIANA PLIKU: Raporty/D0200123.E00 NA PLIK: Raporty/D0200123.R00 !!! poj:123"));
  EXPECT_EQ(Bytes(root / "Raporty/D0300123.F00"), Report(3));
  const LoggedLine* invalid = log.Find("NIEWAZNY PLIK *.E -ZMIANA PLIKU: Raporty/D0300123.e00 NA PLIK: Raporty/D0300123.F00");
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->kind, 27);
  // The invalidation logs the same rptdecyzja 5 as the matching DecideUncertain case.
  EXPECT_TRUE(invalid->text.ends_with(" !!! poj:123 rptdecyzja:5"));
  EXPECT_TRUE(fs::exists(root / "Raporty/D0400123.E00"));
  EXPECT_TRUE(fs::exists(root / "Raporty/D0500123.E00"));
  // R00 would clash with the existing r00, so the file stays as it is.
  EXPECT_TRUE(log.Find("NIEMOZLIWE PRZYWROCENIE PLIKU: Raporty/D0500123.E00 NA PLIK: Raporty/D0500123.R00 !!! poj:123"));
}

TEST_F(ReportArchiveTest, TheStoreKeepsTrackOfItsFoldersFromOneReportToTheNext) {
  // The folders are listed once; what later stores add, move or number must still be seen.
  EXPECT_EQ(Store(6, Report(4, 'A')), "/E1500123.E00");
  EXPECT_EQ(Store(6, Report(9, 'B')), "/E1500123.E01");
  EXPECT_EQ(Store(0, Report(10, 'B')), "/E1500123.r00");
  // Sequence 9 of identity B is restored ahead of the ordinary report of sequence 10, while E00 of
  // identity A stays.
  EXPECT_EQ(Bytes(root / "Raporty/E1500123.R01"), Report(9, 'B'));
  EXPECT_TRUE(log.Find("PRZYWROCENIE \\ ZMIANA PLIKU: Raporty/E1500123.E01 NA PLIK: Raporty/E1500123.R01 !!! poj:123"));
  EXPECT_TRUE(fs::exists(root / "Raporty/E1500123.E00"));
  EXPECT_EQ(Store(0, Report(11, 'B')), "/E1500123.r01");
  EXPECT_EQ(log.Count("PLIKU: Raporty/E1500123.E01"), 1) << "a restored report is not examined again";
  // No .tmp file is left anywhere under the root after these stores.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST_F(ReportArchiveTest, AnUncertainReportIsNeverComparedWithItself) {
  EXPECT_EQ(Store(6, Report(4)), "/E1500123.E00");
  EXPECT_TRUE(fs::exists(root / "Raporty/E1500123.E00"));
  // Storing an uncertain report must not treat the new file as a duplicate of itself.
  EXPECT_EQ(log.Count("DUBLOWANIA"), 0);
}

}  // namespace
}  // namespace vkt::test
