/*
 * Checks the per-kind file table and the name helpers. Each kind's generated version name must
 * match its own mask and parse back to the same date and number. Names with a bad date, a bad
 * extension or a missing dot are rejected, and plain names exclude separators and dot entries. Set
 * sub-folders, staging folders and joined folders are built from the type word, the group and the
 * vehicle number.
 */
#include <gtest/gtest.h>

#include "common/find.h"
#include "common/text.h"
#include "vkt/depot/depot_tree.h"
#include "vkt/depot/file_kinds.h"

namespace vkt {
namespace {

TEST(FileKinds, EveryKindNamesItsVersionsSoItsOwnMaskFindsThem) {
  for (int k = 0; k < kFileKindCount; ++k) {
    const std::string name = FileNameForVersion(k, DateWord(2009, 3, 15), 7);
    EXPECT_TRUE(MatchesMask(name, FileKinds()[k].fileMask)) << k << " " << name;
    const auto v = ParseFileName(name);
    ASSERT_TRUE(v) << name;
    EXPECT_EQ(v->date, DateWord(2009, 3, 15));
    EXPECT_EQ(v->number, 7);
  }
  // 2009-03-15 becomes 090315 and number 1 becomes 01. The last extension digit follows the kind:
  // 1 for kind 0 and 2 for kind 1, so number 12 of kind 1 gives .122.
  EXPECT_EQ(FileNameForVersion(0, DateWord(2009, 3, 15), 1), "rj090315.011");
  EXPECT_EQ(FileNameForVersion(1, DateWord(2009, 3, 15), 12), "rj090315.122");
  // A zero date gives an empty name.
  EXPECT_EQ(FileNameForVersion(0, 0, 5), "");
}

TEST(FileKinds, OnlyTheTariffBanksAreProtectedAndOnlyTheTimetablesRetryWithSmallerBlocks) {
  for (int k = 0; k < kFileKindCount; ++k) {
    EXPECT_EQ(FileKinds()[k].bankProtection, k == 2 || k == 3) << k;
    EXPECT_EQ(FileKinds()[k].retryBlockSize, k <= 1 || k == 6 ? 66 : 132) << k;
  }
}

TEST(FileKinds, NamesThatDoNotParse) {
  struct Case {
    const char* name;
    bool ok;
    uint16_t date;
    uint8_t number;
  };
  // The extension needs three digits, and the part before the last dot must end in six date
  // digits. The first two extension digits are the number, so .991 parses as 99.
  const Case cases[] = {
      {"RJ090315.021", true, DateWord(2009, 3, 15), 2},
      {"BMP090315.991", true, DateWord(2009, 3, 15), 99},
      {"x.y.090315.021", true, DateWord(2009, 3, 15), 2},  // the last dot decides
      {"RJ09031A.011", false, 0, 0},
      {"RJ090315.A11", false, 0, 0},
      {"RJ090315.1", false, 0, 0},
      {"90315.011", false, 0, 0},
      {"RJ090315", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto v = ParseFileName(c.name);
    ASSERT_EQ(v.has_value(), c.ok) << c.name;
    if (v) {
      EXPECT_EQ(v->date, c.date) << c.name;
      EXPECT_EQ(v->number, c.number) << c.name;
    }
  }
}

TEST(FileKinds, PlainNamesStayInTheirFolder) {
  EXPECT_TRUE(IsPlainFileName("000123.mp3"));
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "/etc/passwd"}) EXPECT_FALSE(IsPlainFileName(bad)) << bad;
}

TEST(DepotTree, SetSubFoldersByTypeWord) {
  EXPECT_EQ(SetSubFolder(0, 3, 123, "Test"), "");
  EXPECT_EQ(SetSubFolder(1, 3, 123, "Test"), "Test");
  EXPECT_EQ(SetSubFolder(2, 3, 123, "Test"), "Test/BUS00123");
  EXPECT_EQ(SetSubFolder(4, 3, 123, "Test"), "GROUP003");
  EXPECT_EQ(SetSubFolder(5, 3, 123, "Test"), "GROUP003/Test");
  EXPECT_EQ(SetSubFolder(3, 3, 123, "Test"), "");
  EXPECT_EQ(StagingFolder("/d", 2, 0), std::filesystem::path("/d/temp/2/rj"));
  EXPECT_EQ(StagingFolder("/d", 1, 9), std::filesystem::path("/d/temp/1/MOTE"));
  EXPECT_EQ(JoinFolder("RJ", "\\GROUP003\\Test"), std::filesystem::path("RJ/GROUP003/Test"));
}

}  // namespace
}  // namespace vkt
