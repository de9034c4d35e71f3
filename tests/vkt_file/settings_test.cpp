/*
 * Tests for the sync settings and the log-file helpers, each run in its own scratch folder.
 * TSyncSettings::Read is given an INI with complete and incomplete sections, and the test checks
 * its defaults and how it normalises values. Write is then checked to renumber the kept sections,
 * blank the slot after them and leave other keys alone. Further cases check the bounds on
 * Transfers, how LogFolder resolves the depot INI's log path, and how ChooseLogFileName numbers
 * the files of one day.
 */
#include "vkt_file/settings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/text.h"
#include "vkt_file/mainfrm.h"

namespace vkt {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name holds the process id and the test name, so concurrent test processes and
    // separate tests never share files. remove_all clears anything left by an earlier aborted run
    // before the folder is made.
    dir_ = fs::temp_directory_path() / ("vkt_file_settings_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void WriteText(const std::string& name, const std::string& text) {
    // Binary mode keeps the "\r\n" line ends exactly as the test wrote them.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  fs::path dir_;
};

TEST_F(SettingsTest, AcceptsCompleteSectionsAndWritesThemBackMovedUp) {
  // Section 02 has no SyncDir02 key while 01 and 03 do, and it is the section Read drops. Its
  // BackgroundMode still sets UseBackground.
  WriteText("vkt_file.ini",
            "[Path]\r\nSectionsCount=3\r\n"
            "SrcDir01=in\\\r\nSrcMask01=*.txt\r\nDstDir01=ftp://u:p@h/out\r\nSyncDir01=dst\r\nDeleteSrc01=1\r\n"
            "SrcDir02=half\r\nSrcMask02=*\r\nDstDir02=x\r\nBackgroundMode02=1\r\n"
            "SrcDir03=\\\r\nSrcMask03=*.bin\r\nDstDir03=b\r\nSyncDir03=none\r\nSearchSubDirs03=7\r\n"
            "[Main]\r\nCopyIfExists=2\r\nOther=kept\r\n");
  TIniFile ini(dir_ / "vkt_file.ini");
  TSyncSettings s;
  s.Read(ini);
  ASSERT_EQ(s.Sections.size(), 2u);
  // Read strips the trailing backslash of "in\" and upper-cases the sync dir, so "dst" becomes
  // "DST".
  EXPECT_EQ(s.Sections[0].SrcDir, "in");
  EXPECT_EQ(s.Sections[0].SyncDir, "DST");
  EXPECT_TRUE(s.Sections[0].DeleteSrc);
  EXPECT_EQ(s.Sections[1].SrcDir, "\\");  // a lone backslash stays
  // Any nonzero value, here 7, reads as true and is written back as "1".
  EXPECT_TRUE(s.Sections[1].SearchSubDirs);
  EXPECT_TRUE(s.UseBackground);  // asked for by the rejected section
  // None of these keys is in the file, so each holds its default.
  EXPECT_EQ(s.CheckTime, 60000);
  EXPECT_EQ(s.CopyIfExists, 2);
  EXPECT_EQ(s.LogsCount, 100);
  EXPECT_EQ(s.FtpConnTimeout, 5000);
  EXPECT_EQ(s.ConsolePort, 8087);

  // Write renumbers the kept sections, so the old third section becomes 02. Slot 03, now past the
  // count, is written empty, with DeleteSrc03 as "0".
  s.Write(ini);
  TIniFile back(dir_ / "vkt_file.ini");
  EXPECT_EQ(back.ReadString("Path", "SrcDir02", "?"), "\\");
  EXPECT_EQ(back.ReadString("Path", "SrcMask02", "?"), "*.bin");
  EXPECT_EQ(back.ReadString("Path", "SyncDir02", "?"), "NONE");
  EXPECT_EQ(back.ReadString("Path", "SearchSubDirs02", "?"), "1");
  EXPECT_EQ(back.ReadString("Path", "BackgroundMode02", "?"), "0");
  EXPECT_EQ(back.ReadString("Path", "SrcDir03", "?"), "");
  EXPECT_EQ(back.ReadString("Path", "DeleteSrc03", "?"), "0");
  EXPECT_EQ(back.ReadString("Main", "CheckTime", "?"), "60000");
  EXPECT_EQ(back.ReadString("Main", "Other", "?"), "kept");
  // ConsolePort is read but never written, and "Other" survives because Write leaves unknown keys
  // alone.
  EXPECT_FALSE(back.ValueExists("Main", "ConsolePort"));
}

TEST_F(SettingsTest, TransfersDefaultToFourAndStayWithinBounds) {
  for (const auto& [text, transfers] : std::vector<std::pair<std::string, int>>{
           {"", 4}, {"Transfers=1\r\n", 1}, {"Transfers=0\r\n", 1}, {"Transfers=8\r\n", 8}, {"Transfers=500\r\n", 16}}) {
    WriteText("vkt_file.ini", "[Main]\r\n" + text);
    TSyncSettings s;
    s.Read(TIniFile(dir_ / "vkt_file.ini"));
    EXPECT_EQ(s.Transfers, transfers) << text;
    // Not one of the keys written back.
    TIniFile ini(dir_ / "vkt_file.ini");
    s.Write(ini);
    // After Write, the Transfers key exists only if the input file already had it.
    EXPECT_EQ(TIniFile(dir_ / "vkt_file.ini").ValueExists("Main", "Transfers"), !text.empty()) << text;
  }
}

TEST_F(SettingsTest, LogFolderComesFromTheDepotIniWhenThere) {
  // With no VKT.INI the folder is Logi under dir_. An absolute Logi path is taken as it is, a
  // relative one is joined to dir_, and a file without the key gives an empty path.
  EXPECT_EQ(LogFolder(dir_), dir_ / "Logi");
  WriteText("VKT.INI", "[Paths]\r\nLogi=/var/log/vkt\r\n");
  EXPECT_EQ(LogFolder(dir_), fs::path("/var/log/vkt"));
  WriteText("VKT.INI", "[Paths]\r\nLogi=logs\r\n");
  EXPECT_EQ(LogFolder(dir_), dir_ / "logs");
  WriteText("VKT.INI", "[Other]\r\n");
  EXPECT_EQ(LogFolder(dir_), fs::path());
}

TEST_F(SettingsTest, LogFileNamesCountUpPerDayAndRunOut) {
  std::tm march5{};
  // tm_year counts from 1900 and tm_mon from 0, so this date is 5 March 2024.
  march5.tm_year = 124;
  march5.tm_mon = 2;
  march5.tm_mday = 5;
  const fs::path logs = dir_ / "a" / "Logi";
  const fs::path first = ChooseLogFileName(logs, march5);
  // The year folder is created under the log root, and the day's counter starts at 00.
  EXPECT_EQ(first, logs / "Y2024" / "FC05-00.txt");
  std::ofstream(first) << "";
  EXPECT_EQ(ChooseLogFileName(logs, march5).filename(), "FC05-01.txt");
  // Once all 100 names, 00 to 99, are taken, no name is left and the result is empty.
  for (int n = 0; n < 100; ++n) std::ofstream(logs / "Y2024" / fmt::format("FC05-{:02d}.txt", n));
  EXPECT_EQ(ChooseLogFileName(logs, march5), fs::path());
  std::tm april1 = march5;
  april1.tm_mon = 3;
  april1.tm_mday = 1;
  // The month letter moves from C to D between March and April, and the counter starts again at 00
  // for the new day.
  EXPECT_EQ(ChooseLogFileName(logs, april1).filename(), "FD01-00.txt");
  // An empty root gives an empty path.
  EXPECT_EQ(ChooseLogFileName({}, april1), fs::path());
  WriteText("file", "x");
  // A regular file stands where a folder must be made, so the result is empty.
  EXPECT_EQ(ChooseLogFileName(dir_ / "file" / "Logi", april1), fs::path());
}

}  // namespace
}  // namespace vkt
