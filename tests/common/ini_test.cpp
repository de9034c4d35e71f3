/*
 * Tests TIniFile, which reads and writes sections and keys with case-insensitive names. It
 * converts text between the file's CP1250 bytes and the program's UTF-8 strings. Each change is
 * written through to disk at once unless a Batch is open, and lines it cannot parse are kept byte
 * for byte.
 */
#include "common/ini.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace vkt {
namespace {

// Removes any file left by an earlier run; empty content leaves the file absent, so the test
// starts with no file at all.
std::filesystem::path TempIni(const char* name, std::string_view content) {
  const auto path = std::filesystem::path(testing::TempDir()) / name;
  std::filesystem::remove(path);
  if (!content.empty()) WriteFileAtomic(path, content);
  return path;
}

TEST(Ini, CaseInsensitiveNamesAndDefaults) {
  const auto path = TempIni("a.ini", "[Main]\r\nNrVKT=7\r\nName=\xB3\xF3" "d\x9F\r\n junk line\r\nBad=12x\r\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("main", "nrvkt", 0), 7);
  EXPECT_EQ(ini.ReadString("MAIN", "NAME", ""), "łódź");
  // "12x" is not a whole integer, so the default comes back.
  EXPECT_EQ(ini.ReadInteger("Main", "Bad", 5), 5);
  EXPECT_EQ(ini.ReadInteger("Main", "Missing", 3), 3);
  EXPECT_EQ(ini.ReadString("Nope", "x", "def"), "def");
  // The value 7 reads as true.
  EXPECT_TRUE(ini.ReadBool("Main", "NrVKT", false));
}

TEST(Ini, WritesReachTheFileAtOnceInCp1250) {
  const auto path = TempIni("b.ini", "");
  TIniFile ini(path);
  ASSERT_TRUE(ini.WriteString("Paths", "Logi", "Łogi"));
  ASSERT_TRUE(ini.WriteBool("Main", "Flag", true));
  // New sections are appended in the order written, each line ending in CRLF.
  EXPECT_EQ(*ReadFileBytes(path), "[Paths]\r\nLogi=\xA3ogi\r\n[Main]\r\nFlag=1\r\n");
  // Writing the same key in a different case replaces the existing entry instead of adding a
  // second.
  ASSERT_TRUE(ini.WriteString("paths", "LOGI", "x"));  // same key, other case
  TIniFile again(path);
  EXPECT_EQ(again.ReadString("Paths", "Logi", ""), "x");
  EXPECT_EQ(again.ReadSection("Paths").size(), 1u);
}

TEST(Ini, DeleteEraseAndBatch) {
  const auto path = TempIni("c.ini", "; comment\r\n[A]\r\nk=1\r\nj=2\r\n[B]\r\nx=1\r\n");
  TIniFile ini(path);
  {
    // While the batch lives, changes stay in memory; they reach the file when it is destroyed at
    // the closing brace.
    TIniFile::Batch batch(ini);
    ini.DeleteKey("a", "K");
    ini.EraseSection("b");
    ini.WriteInteger("C", "n", -4);
    EXPECT_EQ(TIniFile(path).ReadInteger("B", "x", 0), 1);  // not written yet
  }
  TIniFile again(path);
  EXPECT_FALSE(again.ValueExists("A", "k"));
  EXPECT_FALSE(again.SectionExists("B"));
  EXPECT_EQ(again.ReadInteger("C", "n", 0), -4);
  EXPECT_EQ(again.ReadSections(), (std::vector<std::string>{"A", "C"}));
  // The leading comment line survives the rewrite unchanged.
  EXPECT_EQ(ReadFileBytes(path)->substr(0, 11), "; comment\r\n");
}

TEST(Ini, MissingBinaryAndUnwritableFiles) {
  TIniFile missing("/nonexistent-dir/x.ini");
  EXPECT_EQ(missing.ReadString("A", "b", "d"), "d");
  // The write to a missing folder fails, but the new value is still returned by later reads of
  // this object.
  EXPECT_FALSE(missing.WriteString("A", "b", "c"));
  EXPECT_EQ(missing.ReadString("A", "b", "d"), "c");  // kept in memory
  // Ten bytes including a NUL and stray brackets and '=' signs; reading an empty key name gives
  // the default.
  const auto path = TempIni("bin.ini", std::string("\0\xff[\x01=\n=\n[x", 10));
  TIniFile binary(path);
  EXPECT_EQ(binary.ReadString("A", "", "d"), "d");
}

TEST(Ini, JunkLinesAndUndefinedBytesSurviveAWriteUnchanged) {
  const std::string long_value(1 << 20, 'x');
  const char raw_junk[] = "no equals sign\r\n\x81\x98 \0bin\x01\r\n";
  const std::string junk(raw_junk, sizeof raw_junk - 1);
  const std::string content = "[Main]\r\n" + junk + "Long=" + long_value + "\r\nOdd=a\x81\x98z\r\n";
  const auto path = TempIni("junk.ini", content);
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("Main", "Long", "").size(), long_value.size());
  // Junk lines are not counted as keys, so the section lists only Long and Odd.
  EXPECT_EQ(ini.ReadSection("Main"), (std::vector<std::string>{"Long", "Odd"}));
  ASSERT_TRUE(ini.WriteInteger("Main", "New", 1));
  // A new key is appended at the end of its section, and every other byte, including the megabyte
  // value and the junk, is rewritten unchanged.
  EXPECT_EQ(*ReadFileBytes(path), content + "New=1\r\n");
  EXPECT_EQ(TIniFile(path).ReadString("main", "odd", ""), ini.ReadString("Main", "Odd", ""));
}

}  // namespace
}  // namespace vkt
