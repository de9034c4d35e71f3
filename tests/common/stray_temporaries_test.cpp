#include "common/stray_temporaries.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/text.h"

namespace vkt {
namespace {

namespace fs = std::filesystem;

TEST(StrayTemporaries, OnlyTheTemporaryNamesOfTheMatchingFinalsGo) {
  const fs::path folder = fs::temp_directory_path() / ("stray-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // A replace cut short between the write and the rename leaves the temporary name behind.
  const fs::path kept = folder / "GR1.bin";
  ASSERT_TRUE(WriteFileAtomic(kept, "register"));
  EXPECT_FALSE(fs::exists(TemporaryNameOf(kept))) << "a finished replace leaves none";
  const struct {
    const char* name;
    bool removed;
  } cases[] = {
      {"GR1.bin.tmp", true},    // its final file is in place
      {"GR12.bin.tmp", true},   // the first save of a group that never finished
      {"gr3.BIN.tmp", true},    // names match without regard to case
      {"GR1.bak.tmp", false},   // another file's temporary name
      {"vkt.ini.tmp", false},
  };
  for (const auto& c : cases) std::ofstream(folder / c.name) << "half";
  fs::create_directory(folder / "GR9.bin.tmp");  // not a file: left alone
  EXPECT_EQ(RemoveStrayTemporaries(folder, "GR*.bin"), 3);
  EXPECT_TRUE(fs::is_directory(folder / "GR9.bin.tmp"));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
  EXPECT_EQ(ReadFileBytes(kept).value_or(""), "register");
  EXPECT_EQ(RemoveStrayTemporaries(folder / "missing", "GR*.bin"), 0);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace vkt
