/*
 * Checks that a program file's version text is read from a note embedded in the file, both for the
 * running test and for a helper program that is never started. It also checks that every file
 * without a readable note gives empty text rather than an error.
 */
#include "common/fileverinfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/text.h"

namespace vkt {
namespace {

namespace fs = std::filesystem;

TEST(FileVerInfo, VersionIsReadFromTheProgramFile) {
  EXPECT_EQ(OwnVersion(), VKT_EXPECTED_VERSION);
  EXPECT_EQ(GetFileVerInfo(PIDFILE_HOLDER), VKT_EXPECTED_VERSION);  // another program, not run
}

TEST(FileVerInfo, FilesWithoutTheNoteGiveEmptyText) {
  const fs::path dir = fs::path(testing::TempDir()) / "verinfo";
  fs::create_directories(dir);
  // The helper's own bytes are the base for the broken files: cut to 64 bytes, cut in half, or
  // with one header byte changed, each still starts like a real program but cannot yield the note.
  const auto own = ReadFileBytes(PIDFILE_HOLDER);
  ASSERT_TRUE(own);
  const auto write = [&](const char* name, std::string_view bytes) {
    std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  write("text.ini", "[Main]\r\nNrVKT=1\r\n");
  write("header_only", own->substr(0, 64));
  write("half", own->substr(0, own->size() / 2));
  std::string bad_table = *own;  // section table said to lie past the end
  bad_table[0x2F] = '\x7f';
  write("bad_table", bad_table);
  for (const char* name : {"text.ini", "header_only", "half", "bad_table", "missing"})
    EXPECT_EQ(GetFileVerInfo(dir / name), "") << name;
  EXPECT_EQ(GetFileVerInfo("/bin/sh"), "");  // an ELF program without our note
}

}  // namespace
}  // namespace vkt
