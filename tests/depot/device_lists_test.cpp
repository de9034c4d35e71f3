/*
 * Tests the functions that compare a vehicle's file list against a depot index and return the
 * names to write or delete. The vehicle list is a byte area of fixed-size entries, each holding a
 * name and a FAT time and date. The index is a text file of name=date time lines. Helpers build
 * the MP3 and MOTE areas, and the fixture writes the index. The tests cover a one-hour tolerance
 * for MP3, exact matching for MOTE, one entry per index line, rejection of bad index lines, a
 * missing index, an oversized count, and the per-vehicle list and trace files under Data.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "depot_fixture.h"
#include "vkt/depot/device_lists.h"
#include "vkt/depot/list_lines.h"

namespace vkt::test {
namespace {

// Packs years since 1980 into bits 9-15, the month into bits 5-8 and the day into bits 0-4. For
// example, 2009-03-15 gives 29<<9 | 3<<5 | 15 = 14959.
uint16_t FatDate(int y, int m, int d) { return static_cast<uint16_t>((y - 1980) << 9 | m << 5 | d); }
// Seconds are stored halved, so a time keeps only two-second steps. For example, 10:20:30 gives
// 10<<11 | 20<<5 | 15 = 21135.
uint16_t FatTime(int h, int m, int s) { return static_cast<uint16_t>(h << 11 | m << 5 | s / 2); }

// Stores the low byte first.
void PutLittle16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

struct Entry {
  std::string name;
  int y, mo, d, h, mi, s;
  std::string ext = "tbl";
};

// The whole area is filled with 0xEE, and only the given entries are laid out: 7 zero-padded name
// bytes, the time at offset 7 and the date at offset 9. Unused entries stay 0xEE, so only the
// count argument limits what is read.
std::vector<uint8_t> Mp3List(const std::vector<Entry>& entries) {
  std::vector<uint8_t> list(kMp3ListEntries * kListEntrySize, 0xEE);
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* e = list.data() + i * kListEntrySize;
    std::memset(e, 0, 7);
    std::memcpy(e, entries[i].name.data(), std::min<size_t>(entries[i].name.size(), 7));
    PutLittle16(e + 7, FatTime(entries[i].h, entries[i].mi, entries[i].s));
    PutLittle16(e + 9, FatDate(entries[i].y, entries[i].mo, entries[i].d));
  }
  return list;
}

// Entries hold 10 name bytes, 3 extension bytes at offset 10, the time at 13 and the date at 15.
// The rest of the area is zero.
std::vector<uint8_t> MoteList(const std::vector<Entry>& entries) {
  std::vector<uint8_t> list(kMoteListEntries * kListEntrySize, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* e = list.data() + i * kListEntrySize;
    std::memcpy(e, entries[i].name.data(), std::min<size_t>(entries[i].name.size(), 10));
    std::memcpy(e + 10, entries[i].ext.data(), std::min<size_t>(entries[i].ext.size(), 3));
    PutLittle16(e + 13, FatTime(entries[i].h, entries[i].mi, entries[i].s));
    PutLittle16(e + 15, FatDate(entries[i].y, entries[i].mo, entries[i].d));
  }
  return list;
}

class DeviceListTest : public DepotTest {
 protected:
  // Writes the lines as CP1250 to one fixed index path under root and returns that path.
  fs::path Index(const std::vector<std::string>& lines) {
    const fs::path p = root / "MP3/MP3090315.101";
    WriteBytes(p, ToCp1250Lines(lines));
    return p;
  }
  // Each call uses the fixture's clock, which stands still, so the trace headers have a known
  // time.
  DeviceListPlace Place() { return {root, &log, clock.Now()}; }
  // Starts non-empty, so each test shows the functions replace the output rather than append to
  // it.
  std::vector<std::string> out{"stale"};
};

TEST_F(DeviceListTest, Mp3ComparisonsAllowADaylightSavingHour) {
  const fs::path index = Index({"000123.mp3=2009-03-15 10:20:30"});
  struct Case {
    Entry entry;
    std::vector<std::string> toWrite;
    std::vector<std::string> toDelete;
  };
  // An entry one hour either side of the index time counts as the same file, but two hours apart
  // does not. A name missing from the index must be deleted, and the indexed file then still needs
  // writing.
  const Case cases[] = {
      {{"000123", 2009, 3, 15, 10, 20, 30}, {}, {}},
      {{"000123", 2009, 3, 15, 11, 20, 30}, {}, {}},             // one hour later
      {{"000123", 2009, 3, 15, 9, 20, 30}, {}, {}},              // one hour earlier
      {{"000123", 2009, 3, 15, 12, 20, 30}, {"000123.mp3"}, {}},  // two hours: another file
      {{"000999", 2009, 3, 15, 10, 20, 30}, {"000123.mp3"}, {"000999.mp3"}},
  };
  for (const Case& c : cases) {
    const auto list = Mp3List({c.entry});
    Mp3FilesToWrite(out, index, list, 1, 42, Place());
    EXPECT_EQ(out, c.toWrite) << c.entry.name << " " << c.entry.h;
    Mp3FilesToDelete(out, index, list, 1);
    EXPECT_EQ(out, c.toDelete) << c.entry.name << " " << c.entry.h;
  }
}

// 23:10 on 28 February is one hour from 00:10 on 1 March, so the tolerance works across the date
// change.
TEST_F(DeviceListTest, TheHourToleranceCrossesMidnight) {
  const fs::path index = Index({"000001.mp3=2009-03-01 00:10:00"});
  Mp3FilesToWrite(out, index, Mp3List({{"000001", 2009, 2, 28, 23, 10, 0}}), 1, 42, Place());
  EXPECT_TRUE(out.empty());
}

TEST_F(DeviceListTest, AnEmptyDeviceListNeedsEveryIndexedFile) {
  const fs::path index = Index({"000002.mp3=2009-03-15 10:20:30", "000001.mp3=2009-03-15 10:20:30"});
  // Both indexed files are needed, returned in name order rather than index order. Nothing is
  // deleted.
  Mp3FilesToWrite(out, index, Mp3List({}), 0, 42, Place());
  EXPECT_EQ(out, (std::vector<std::string>{"000001.mp3", "000002.mp3"}));
  Mp3FilesToDelete(out, index, Mp3List({}), 0);
  EXPECT_TRUE(out.empty());
}

TEST_F(DeviceListTest, EachVehicleEntryAnswersOneIndexLine) {
  // 11:00 is within an hour of both index lines, but it stands for one file only.
  const fs::path index = Index({"000001.mp3=2009-03-15 10:00:00", "000001.mp3=2009-03-15 12:00:00"});
  Mp3FilesToWrite(out, index, Mp3List({{"000001", 2009, 3, 15, 11, 0, 0}}), 1, 42, Place());
  EXPECT_EQ(out, std::vector<std::string>{"000001.mp3"});
  // The second entry at 12:00 matches the 12:00 line, which leaves the 10:00 line for the 11:00
  // entry.
  Mp3FilesToWrite(out, index, Mp3List({{"000001", 2009, 3, 15, 11, 0, 0}, {"000001", 2009, 3, 15, 12, 0, 0}}), 2, 42,
                  Place());
  EXPECT_TRUE(out.empty());
}

TEST_F(DeviceListTest, AFileListedTwiceIsDeletedOnceMatched) {
  const fs::path index = Index({"000123.mp3=2009-03-15 10:20:30"});
  const auto list = Mp3List({{"000123", 2009, 3, 15, 10, 20, 30}, {"000123", 2009, 3, 15, 10, 20, 30}});
  // Only one copy can match the single index line, so the surplus copy is returned for deletion.
  Mp3FilesToDelete(out, index, list, 2);
  EXPECT_EQ(out, std::vector<std::string>{"000123.mp3"});
}

TEST_F(DeviceListTest, MalformedIndexLinesNeverBecomeFileNames) {
  // Lines without '=', with a path in the name, with a bad date or with an empty name are skipped.
  const fs::path index = Index({"no separator", "../../etc/passwd=2009-03-15 10:20:30", "a/b.mp3=x", "=x",
                                "000123.mp3=2009-03-15 10:20:30"});
  Mp3FilesToWrite(out, index, Mp3List({}), 0, 42, Place());
  EXPECT_EQ(out, std::vector<std::string>{"000123.mp3"});
}

// The vehicle's list is stored as Data/ListMP3/ with the vehicle number in five digits, sorted by
// name, and the folder creation is logged. The 10:20:31 entry is written as 10:20:30 because FAT
// time keeps whole pairs of seconds.
TEST_F(DeviceListTest, TheVehicleListIsKeptAndTracedOnlyWhenTheOperatorAskedForIt) {
  const fs::path index = Index({"000001.mp3=2009-03-15 10:20:30"});
  const auto list = Mp3List({{"000002", 2009, 3, 15, 10, 20, 31}, {"000001", 2009, 3, 15, 10, 20, 30}});
  Mp3FilesToWrite(out, index, list, 2, 123, Place());
  EXPECT_EQ(Bytes(root / "Data/ListMP3/00123.txt"),
            "000001.mp3=2009-03-15 10:20:30\r\n000002.mp3=2009-03-15 10:20:30\r\n");
  EXPECT_TRUE(log.Find("< CREATE FOLDER >: Data/ListMP3"));
  EXPECT_FALSE(fs::exists(root / "Data/ListMP3/00123.log"));

  // The trace .log grows only once it exists. Each call appends a header with the clock time, then
  // the list it read. The count of 1 in the third call reads only the first entry.
  WriteBytes(root / "Data/ListMP3/00123.log", "");
  Mp3FilesToWrite(out, index, list, 2, 123, Place());
  Mp3FilesToWrite(out, index, list, 1, 123, Place());
  EXPECT_EQ(Bytes(root / "Data/ListMP3/00123.log"),
            "WERYFIKACJA PLIKOW: 2024-05-15 10:00:00\r\n"
            "000001.mp3=2009-03-15 10:20:30\r\n000002.mp3=2009-03-15 10:20:30\r\n"
            "WERYFIKACJA PLIKOW: 2024-05-15 10:00:00\r\n"
            "000002.mp3=2009-03-15 10:20:30\r\n");
}

TEST_F(DeviceListTest, MoteComparisonsAreExact) {
  const fs::path index = Index({"LINIA12345.tbl=2009-03-15 10:20:30", "L2.tbl=2009-03-15 10:20:30"});
  const auto list = MoteList({{"LINIA12345", 2009, 3, 15, 10, 20, 30}, {"L2", 2009, 3, 15, 11, 20, 30}, {"OLD", 2009, 1, 1, 0, 0, 0}});
  // L2 is an hour off, which MOTE does not accept, and OLD is not indexed. The full 10-character
  // name is kept, and the saved list has all three entries.
  MoteFilesToWrite(out, index, list, 3, 7, Place());
  EXPECT_EQ(out, std::vector<std::string>{"L2.tbl"});
  EXPECT_EQ(ReadTextLines(root / "Data/ListTBL/00007.txt")->size(), 3u);
  MoteFilesToDelete(out, index, list, 3);
  EXPECT_EQ(out, std::vector<std::string>{"OLD.tbl"});
}

TEST_F(DeviceListTest, MissingIndexMeansNothingToWriteButDeletionFails) {
  const fs::path missing = root / "MP3/none.101";
  Mp3FilesToWrite(out, missing, Mp3List({{"000001", 2009, 3, 15, 10, 20, 30}}), 1, 1, Place());
  EXPECT_TRUE(out.empty());
  // Deletion cannot go ahead without an index, so it throws instead of returning an empty list.
  EXPECT_THROW(Mp3FilesToDelete(out, missing, Mp3List({}), 0), std::runtime_error);
  EXPECT_THROW(MoteFilesToDelete(out, missing, MoteList({}), 0), std::runtime_error);
}

TEST_F(DeviceListTest, ACountBeyondTheListAreaReadsOnlyTheArea) {
  const fs::path index = Index({});
  std::vector<uint8_t> small = Mp3List({{"000001", 2009, 3, 15, 10, 20, 30}});
  small.resize(kListEntrySize);
  // The count far exceeds the one-entry area, and only the entries that fit are read.
  Mp3FilesToDelete(out, index, small, 100000);
  EXPECT_EQ(out, std::vector<std::string>{"000001.mp3"});
}

TEST_F(DeviceListTest, AListFolderThatCannotBeMadeIsLoggedAndFailsTheSave) {
  // A file sits where the list folder should be, so the folder cannot be created.
  WriteBytes(root / "Data/ListTBL", "a file in the way");
  EXPECT_THROW(MoteFilesToWrite(out, Index({}), MoteList({}), 0, 7, Place()), std::runtime_error);
  EXPECT_TRUE(log.Find("< ERROR CREATE FOLDER >: Data/ListTBL"));
}

}  // namespace
}  // namespace vkt::test
