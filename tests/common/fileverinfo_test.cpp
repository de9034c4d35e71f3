#include "common/fileverinfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/text.h"

namespace vkt {
namespace {

namespace fs = std::filesystem;

TEST(FileVerInfo, ProgramReadsItsOwnVersion) {
  EXPECT_EQ(OwnVersion(), VKT_EXPECTED_VERSION);
  EXPECT_EQ(GetFileVerInfo(fs::read_symlink("/proc/self/exe")), VKT_EXPECTED_VERSION);
}

TEST(FileVerInfo, FilesWithoutTheNoteGiveEmptyText) {
  const fs::path dir = fs::path(testing::TempDir()) / "verinfo";
  fs::create_directories(dir);
  const auto own = ReadFileBytes("/proc/self/exe");
  ASSERT_TRUE(own);
  WriteFileAtomic(dir / "text.ini", "[Main]\r\nNrVKT=1\r\n");
  WriteFileAtomic(dir / "header_only", own->substr(0, 64));
  WriteFileAtomic(dir / "half", own->substr(0, own->size() / 2));
  std::string bad_table = *own;  // section table said to lie past the end
  bad_table[0x2F] = '\x7f';
  WriteFileAtomic(dir / "bad_table", bad_table);
  for (const char* name : {"text.ini", "header_only", "half", "bad_table", "missing"})
    EXPECT_EQ(GetFileVerInfo(dir / name), "") << name;
  EXPECT_EQ(GetFileVerInfo("/bin/sh"), "");  // an ELF program without our note
}

}  // namespace
}  // namespace vkt
