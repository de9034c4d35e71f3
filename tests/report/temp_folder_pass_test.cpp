#include <gtest/gtest.h>

#include "../depot/depot_fixture.h"
#include "vkt/report/temp_folder_pass.h"

namespace vkt::test {
namespace {

class TempFolderTest : public DepotTest {
 protected:
  std::string T(int n) const { return jezyk.Text(n); }
  fs::path Temp(const std::string& name) const { return root / "temp/raporty" / name; }
  TempReportFolder folder{context};
};

TEST_F(TempFolderTest, TheWriteTestSetsTheFlagAndReportsOnlyTheReturn) {
  EXPECT_TRUE(folder.Usable()) << "usable from the start";
  EXPECT_TRUE(folder.TempFolderTest());
  EXPECT_TRUE(fs::is_directory(root / "temp/raporty"));
  EXPECT_FALSE(fs::exists(Temp("testfile.$$$")));
  EXPECT_TRUE(log.All().empty());

  fs::remove_all(root / "temp");
  WriteBytes(root / "temp/raporty", "a file where the folder belongs");
  EXPECT_FALSE(folder.TempFolderTest());
  EXPECT_FALSE(folder.Usable());
  const LoggedLine* failed = log.Find(T(108) + " 2024-05-15 10:00:00");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, 11);

  fs::remove(root / "temp/raporty");
  EXPECT_TRUE(folder.TempFolderTest());
  EXPECT_TRUE(folder.TempFolderTest());
  EXPECT_TRUE(folder.Usable());
  EXPECT_EQ(log.Count(T(109)), 1) << "usable again is said once";
}

TEST_F(TempFolderTest, AnOldTestFileIsReplaced) {
  WriteBytes(Temp("testfile.$$$"), "left over");
  EXPECT_TRUE(folder.TempFolderTest());
  EXPECT_FALSE(fs::exists(Temp("testfile.$$$")));
}

TEST_F(TempFolderTest, ThePassCopiesLeftReportsAndKeepsTodaysDayCopies) {
  WriteBytes(Temp("E1500123.r00"), "report");
  WriteBytes(root / "Raporty/keep", "");
  const auto made = ManualClock::LocalMoment(2024, 5, 15, 7, 0, 0);
  fs::last_write_time(Temp("E1500123.r00"), std::chrono::file_clock::from_sys(made));

  EXPECT_FALSE(folder.TempFolderPass());
  EXPECT_EQ(Bytes(root / "Raporty/E1500123.r00"), "report");
  EXPECT_EQ(std::chrono::file_clock::to_sys(fs::last_write_time(root / "Raporty/E1500123.r00")), made);
  EXPECT_EQ(Bytes(Temp("E1500123.t00")), "report");
  EXPECT_FALSE(fs::exists(Temp("E1500123.r00")));
  EXPECT_TRUE(log.Find(T(115) + ": E1500123.r00"));
  const LoggedLine* done = log.Find(T(85) + " - " + T(86));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, 3);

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
  for (const auto& [name, stays] : cases) WriteBytes(Temp(name), "x");
  for (const auto& [name, stays] : cases) WriteBytes(root / "Raporty" / name, "already there");
  folder.TempFolderPass();
  for (const auto& [name, stays] : cases) EXPECT_EQ(fs::exists(Temp(name)), stays) << name;
}

TEST_F(TempFolderTest, AReportAlreadyInTheArchiveStaysForTheNextPass) {
  WriteBytes(Temp("E1500123.r00"), "new");
  WriteBytes(root / "Raporty/E1500123.R00", "old");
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
  folder.closeServer = [&] { ++closes; };
  EXPECT_FALSE(folder.TempFolderPass());
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(log.Find("Error directory \"TEMP\" in folder VKT"));
}

}  // namespace
}  // namespace vkt::test
