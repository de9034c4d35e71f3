/*
 * Tests the wildcard matcher and the file and folder finders against a small temporary tree. The
 * FindTree fixture rebuilds the same tree in SetUp, so each test starts from identical folders and
 * eight files. Rel turns found paths back into sorted root-relative ones, so results compare
 * regardless of traversal order.
 */
#include "common/find.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace vkt {
namespace {

namespace fs = std::filesystem;

TEST(MatchesMask, PlatformWildcardRules) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  };
  const Case cases[] = {
      {"abc", "*.*", true},          {"a.b.c", "*.*", true},        {".hidden", "*.*", true},
      {"report.R01", "*.r??", true}, {"REPORT.r1", "*.R??", true},  {"report.R012", "*.r??", false},
      {"12.RA1", "????????.R??", true}, {"123456789.R01", "????????.R??", false},
      {"RJ123456.AB1", "rj??????.??1", true}, {"RJ123456.AB2", "RJ??????.??1", false},
      {"a.b", "a?b", false},         {"axb", "a?b", true},          {"noext", "*.", true},
      {"has.ext", "*.", false},      {"a.b.txt", "*.txt", true},    {"a.b.txt", "*.b*", false},
      {"x.TXT", "*.txt", true},      {"x.txt", "x", false},         {"data", "data.*", true},
      {"zółw.bin", "????.bin", true}, {"zółw.bin", "???.bin", false}, {"GR1.bin", "gr*.BIN", true},
      {"", "*", true},               {"abc", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

class FindTree : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(testing::TempDir()) / "find_tree";
    fs::remove_all(root_);
    for (const char* dir : {"A", "A/B", "A/B/C", ".git", ".git/objects", "Other"})
      fs::create_directories(root_ / dir);
    for (const char* file : {"top.txt", "top.bin", "A/a.TXT", "A/B/b.txt", "A/B/C/c.txt",
                             ".git/g.txt", ".git/objects/o.txt", "Other/.dot.txt"})
      std::ofstream(root_ / file) << "x";
  }
  std::string Root() const { return root_.string(); }
  std::vector<std::string> Rel(std::vector<std::string> paths) const {
    // Drops the root plus its separator, so every path passed in must begin with Root() followed
    // by "/".
    for (auto& p : paths) p = p.substr(Root().size() + 1);
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  fs::path root_;
};

TEST_F(FindTree, FilesByDepth) {
  std::vector<std::string> list{"kept"};
  // Depth 0 searches only the root itself, and the "kept" entry shows results are appended to the
  // list, not written over it.
  FindFiles(Root(), "*.txt", list, false, 0);
  EXPECT_EQ(list.front(), "kept");
  list.erase(list.begin());
  EXPECT_EQ(Rel(list), (std::vector<std::string>{"top.txt"}));

  // Depth -1 walks the whole tree: ".git" is skipped, yet the dot file inside "Other" is kept, and
  // "A/a.TXT" matches "*.txt" by case-insensitive comparison.
  FindFiles(Root(), "*.txt", list, true, -1);
  EXPECT_EQ(Rel(list), (std::vector<std::string>{"A/B/C/c.txt", "A/B/b.txt", "A/a.TXT",
                                                 "Other/.dot.txt", "top.txt"}));
}

TEST_F(FindTree, DirsSkipDotFoldersAndComeBeforeTheirChildren) {
  std::vector<std::string> list;
  // Four folders remain once ".git" and its child are skipped: A, A/B, A/B/C and Other.
  FindDirs(Root(), "*.*", list, true, -1);
  ASSERT_EQ(list.size(), 4u);
  const auto pos = [&](const std::string& rel) {
    return std::find(list.begin(), list.end(), Root() + "/" + rel) - list.begin();
  };
  EXPECT_LT(pos("A"), pos("A/B"));
  EXPECT_LT(pos("A/B"), pos("A/B/C"));
  // Other's position is only checked to be one of the four, since its order against A depends on
  // traversal.
  EXPECT_LT(pos("Other"), 4);

  // "a" matches folder "A" by case, and depth 0 keeps the deeper A/B and A/B/C out.
  FindDirs(Root(), "a", list, true, 0);
  EXPECT_EQ(list, (std::vector<std::string>{Root() + "/A"}));
}

TEST_F(FindTree, UnreadableFoldersAndLinkLoopsAddNothingMore) {
  std::vector<std::string> list;
  // A missing root and a root that is a plain file both add nothing and raise no error.
  FindFiles(Root() + "/missing", "*.*", list, true, -1);
  FindFiles(Root() + "/top.txt", "*.*", list, false, -1);
  EXPECT_TRUE(list.empty());

  // A link inside A/B/C pointing back to A forms a loop; the expected five entries are the
  // previous four plus the link itself, so the finder lists the link but does not walk into it.
  fs::create_directory_symlink(root_ / "A", root_ / "A/B/C/up");
  FindDirs(Root(), "*.*", list, true, -1);
  EXPECT_EQ(list.size(), 5u);  // the link itself, not what lies beyond it again
  EXPECT_NE(std::find(list.begin(), list.end(), Root() + "/A/B/C/up"), list.end());
}

TEST_F(FindTree, TrailingSlashGivesNoDoubledSeparator) {
  std::vector<std::string> list;
  // With a trailing slash on the root, the joined result must still read root + "/top.bin" with a
  // single separator.
  FindFiles(Root() + "/", "*.bin", list, true, 0);
  EXPECT_EQ(list, (std::vector<std::string>{Root() + "/top.bin"}));
}

}  // namespace
}  // namespace vkt
