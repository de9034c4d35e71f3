// Runs the built program the way the server does: a path argument, an extra argument after it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "common/clock.h"
#include "tests/binreport/config_record_maker.h"
#include "tests/programs/program_run.h"

namespace vkt {
namespace {

namespace fs = std::filesystem;
using testing::ConfigRecordMaker;
using testing::Slurp;

struct RunResult {
  int exitCode = -1;
  std::string stdoutText;
  std::string stderrText;
};

// The program runs as the server runs it; `captures` is kept for the callers' sake, the output
// goes to a folder of its own outside the folders the program writes to.
RunResult RunBinreport(const fs::path& /*captures*/, const fs::path& cwd, std::vector<std::string> args) {
  // The program path becomes argv[0] ahead of the caller's arguments, and the run happens in cwd.
  args.insert(args.begin(), BINREPORT_PROGRAM);
  const testing::ProgramRun run = testing::RunProgram(cwd, std::move(args));
  return {run.exitCode, run.out, run.err};
}

class BinreportProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name combines the process id and the test name so that tests and parallel runs
    // never share a folder. Removing it first discards anything left by an earlier aborted run.
    // Records go into its D subfolder.
    root_ = fs::temp_directory_path() /
            ("binreport_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    dir_ = root_ / "D";
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(root_); }

  RunResult Run(const fs::path& cwd, std::vector<std::string> args) {
    return RunBinreport(root_, cwd, std::move(args));
  }
  void WriteRecord(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Lists only the top level of D; the tests compare the whole set to prove nothing extra was
  // written.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
    return names;
  }
  // Sets a file's last-write time to a local wall-clock moment.
  static void Touch(const fs::path& path, int hour, int minute, int second) {
    // Uses a fixed date with the given local time and sets both the access time and the last-write
    // time, with zero nanoseconds.
    const auto moment = ManualClock::LocalMoment(2024, 3, 5, hour, minute, second);
    const timespec times[2] = {{std::chrono::system_clock::to_time_t(moment), 0},
                               {std::chrono::system_clock::to_time_t(moment), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  fs::path root_;
  fs::path dir_;
};

TEST_F(BinreportProgram, NoArgumentOrNoFileWritesNothing) {
  // Four argument lists: none, a missing file, a missing file with an extra argument, and an empty
  // path. Each must exit with 0, print nothing and create nothing.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"D/00017.bin"}, {"D/00017.bin", "pol"}, {""}}) {
    const auto result = Run(root_, args);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stderrText, "");
    EXPECT_TRUE(Names().empty());
  }
}

TEST_F(BinreportProgram, WritesPageAndValueLineBesideTheRecord) {
  ConfigRecordMaker m;
  m.reportNumber = 3;
  // A 13-byte body gives header length 19 and a file of 6 + 13 = 19 bytes, which is the size the
  // page must report.
  m.BodyLength(13).Chars(0, "AB1234567").Word(11, 117);
  WriteRecord(dir_ / "00017.bin", m.Bytes());
  Touch(dir_ / "00017.bin", 13, 14, 15);
  // Old outputs are replaced.
  WriteRecord(dir_ / "00017.cfg", "old");

  // The relative path is resolved from root_, and the outputs land beside the record in D with the
  // .cfg and .html endings.
  const auto result = Run(root_, {"D/00017.bin", "pol"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.stdoutText, "");
  EXPECT_EQ(result.stderrText, "");
  EXPECT_EQ(Names(), (std::set<std::string>{"00017.bin", "00017.cfg", "00017.html"}));
  // The value line holds the serial and the vehicle number, each followed by ';', and ends with
  // CRLF.
  EXPECT_EQ(Slurp(dir_ / "00017.cfg"), "AB1234567;117;\r\n");

  const std::string html = Slurp(dir_ / "00017.html");
  EXPECT_NE(html.find("<B>D/00017.bin</B>"), std::string::npos);
  // Two-second grain of the write time; Windows-1250 for the Polish label.
  EXPECT_NE(html.find("<B>Rozmiar: 19 B; Czas zapisu: 2024-03-05 13:14:14</B>"), std::string::npos);
  EXPECT_NE(html.find("Plik \x9F" "r\xF3" "d\xB3" "owy:"), std::string::npos);
  size_t lines = 0;
  // Every LF must be preceded by CR.
  for (size_t i = 0; i < html.size(); ++i) {
    if (html[i] != '\n') continue;
    ++lines;
    ASSERT_TRUE(i > 0 && html[i - 1] == '\r') << "bare LF at byte " << i;
  }
  // There are 3 opening lines, two lines for each of 5 rows (three fixed rows plus the serial and
  // vehicle-number rows), and 5 closing lines, for 18 in all.
  EXPECT_EQ(lines, 3u + 2u * 5u + 5u);
  EXPECT_EQ(html.substr(html.size() - 2), "\r\n");
}

TEST_F(BinreportProgram, BareNameWritesIntoTheCurrentFolderAndMidnightShowsTheDate) {
  ConfigRecordMaker m;
  m.BodyLength(10);
  WriteRecord(dir_ / "00005.bin", m.Bytes());
  // The two-second grain drops 00:00:01 to midnight, and a midnight time prints the date alone. A
  // 10-byte body has no rows, so the value line is only CRLF.
  Touch(dir_ / "00005.bin", 0, 0, 1);  // one second past midnight reads as midnight
  const auto result = Run(dir_, {"00005.bin"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(Slurp(dir_ / "00005.cfg"), "\r\n");
  EXPECT_NE(Slurp(dir_ / "00005.html").find("Czas zapisu: 2024-03-05</B>"), std::string::npos);
}

TEST_F(BinreportProgram, UnusableInputFailsLoudlyAndWritesNothing) {
  struct Case {
    std::string name;
    std::string bytes;
    bool directory;
  };
  ConfigRecordMaker shortBody;
  shortBody.BodyLength(10);
  ConfigRecordMaker wrapped;
  wrapped.headerLength = 2;
  // Header length 2 wraps to a body length of 65532, which demands the full 80 body bytes, but
  // only 79 are given here.
  const Case cases[] = {
      {"shorter than a header", "\x00\x01\x00", false},
      {"body shorter than the header says", shortBody.Bytes().substr(0, 15), false},
      {"wrapped length without 80 body bytes", wrapped.Bytes().substr(0, 85), false},
      {"a folder", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // D is rebuilt for each case so that the expected set holds only the record.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (c.directory) {
      fs::create_directory(dir_ / "00017.bin");
    } else {
      WriteRecord(dir_ / "00017.bin", c.bytes);
    }
    const auto result = Run(root_, {"D/00017.bin"});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.stderrText.find("D/00017.bin"), std::string::npos) << result.stderrText;
    EXPECT_EQ(Names(), std::set<std::string>{"00017.bin"});
  }
}

TEST_F(BinreportProgram, UnwritableOutputFailsLoudlyAndLeavesNoTemporaryFiles) {
  ConfigRecordMaker m;
  m.BodyLength(80);
  WriteRecord(dir_ / "00017.bin", m.Bytes());

  // A folder in the page's place: neither file appears.
  fs::create_directory(dir_ / "00017.html");
  // The expected sets show that the page is written before the value line: when the page fails,
  // the value line never appears.
  auto result = Run(root_, {"D/00017.bin"});
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.stderrText.find("00017.html"), std::string::npos) << result.stderrText;
  EXPECT_EQ(Names(), (std::set<std::string>{"00017.bin", "00017.html"}));

  // A folder in the value line's place: the finished page stays, nothing half-written does.
  fs::remove(dir_ / "00017.html");
  fs::create_directory(dir_ / "00017.cfg");
  result = Run(root_, {"D/00017.bin"});
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.stderrText.find("00017.cfg"), std::string::npos) << result.stderrText;
  // Exactly these three names must be present, so no temporary file may remain after the failed
  // write.
  EXPECT_EQ(Names(), (std::set<std::string>{"00017.bin", "00017.cfg", "00017.html"}));
  EXPECT_NE(Slurp(dir_ / "00017.html").find("</BODY></HTML>\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vkt
