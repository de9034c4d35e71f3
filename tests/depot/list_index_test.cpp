/*
 * Checks the MP3 folder index. A refresh asked to rebuild it lists every .mp3 file with its time,
 * names the index after the newest file, and stages the files and the index under the port's temp
 * folder. An unchanged folder, a second port, or a refresh not asked to rebuild writes no new
 * index.
 */
#include <gtest/gtest.h>

#include "common/find.h"
#include "depot_fixture.h"
#include "vkt/depot/pliki.h"

namespace vkt::test {
namespace {

class ListIndexTest : public DepotTest {
 protected:
  void PutMp3(const std::string& name, int day, int hour, int second) {
    const fs::path p = root / "MP3" / name;
    WriteBytes(p, "ID3" + name);
    const auto t = ManualClock::LocalMoment(2024, 5, day, hour, 20, second);
    fs::last_write_time(p, std::chrono::file_clock::from_sys(t));
  }
  std::vector<std::string> Indexes(const fs::path& folder) {
    std::vector<std::string> found;
    // Collects every index in the folder tree by the index name mask.
    FindFiles(folder.string(), "MP3??????.??1", found, true, 0);
    return found;
  }
  TPliki pliki{1, false, context};
};

TEST_F(ListIndexTest, AChangedFolderGetsANewIndexNamedAfterItsNewestFile) {
  PutMp3("000001.mp3", 10, 8, 5);
  PutMp3("000002.mp3", 12, 9, 30);
  WriteBytes(root / "MP3/notes.txt", "not listed");
  EXPECT_TRUE(pliki.RefreshAll(true, false));
  // The newest file, stamped 2024-05-12 09:20:30, gives date 240512 and hour 09, followed by the
  // final 1.
  EXPECT_EQ(pliki.General()[8].name, "MP3240512.091");
  // notes.txt is not listed. The file stamped at second 5 is listed at second 4, while the one at
  // second 30 is listed unchanged.
  EXPECT_EQ(ReadTextLines(root / "MP3/MP3240512.091"),
            (std::vector<std::string>{"000001.mp3=2024-05-10 08:20:04", "000002.mp3=2024-05-12 09:20:30"}));
  EXPECT_EQ(Bytes(root / "temp/1/mp3/000002.mp3"), "ID3000002.mp3");
  EXPECT_EQ(Bytes(root / "temp/1/mp3/MP3240512.091"), Bytes(root / "MP3/MP3240512.091"));

  EXPECT_FALSE(pliki.RefreshAll(true, false)) << "an unchanged folder keeps its index";
  EXPECT_EQ(Indexes(root / "MP3").size(), 1u);

  PutMp3("000003.mp3", 14, 17, 0);
  EXPECT_TRUE(pliki.RefreshAll(true, false));
  EXPECT_EQ(pliki.General()[8].name, "MP3240514.171");
  // The earlier MP3240512.091 must be gone from this port's staging folder.
  EXPECT_EQ(Indexes(root / "temp/1/mp3"), std::vector<std::string>{(root / "temp/1/mp3/MP3240514.171").string()})
      << "the staging folder holds only the current index";
}

TEST_F(ListIndexTest, AnotherPortStagesTheFolderWithoutANewIndex) {
  PutMp3("000001.mp3", 10, 8, 5);
  pliki.RefreshAll(true, false);
  TPliki port2(2, false, context);
  port2.RefreshAll(true, false);
  // Port 2 takes over the index that port 1 wrote instead of naming one of its own.
  EXPECT_EQ(port2.General()[8].name, "MP3240510.081");
  EXPECT_TRUE(fs::exists(root / "temp/2/mp3/000001.mp3"));
  EXPECT_EQ(Indexes(root / "MP3").size(), 1u);
}

TEST_F(ListIndexTest, TheMp3IndexIsRebuiltOnlyWhenAsked) {
  PutMp3("000001.mp3", 10, 8, 5);
  pliki.RefreshAll(false, false);
  EXPECT_EQ(pliki.General()[8].name, "");
}

TEST_F(ListIndexTest, ADamagedIndexIsReplaced) {
  PutMp3("000001.mp3", 10, 8, 5);
  WriteBytes(root / "MP3/MP3240510.081", "garbage without a separator\r\n../../etc=x\r\n");
  pliki.RefreshAll(true, false);
  EXPECT_EQ(ReadTextLines(root / "MP3/MP3240510.081"), (std::vector<std::string>{"000001.mp3=2024-05-10 08:20:04"}));
}

}  // namespace
}  // namespace vkt::test
