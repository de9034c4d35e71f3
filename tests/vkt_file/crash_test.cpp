// A copy cut short by kill -9, and the temporary files such a crash leaves for the next run.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/launcher.h"
#include "copy_fixture.h"
#include "ftp_server.h"

namespace vkt::test {
namespace {

using namespace std::chrono_literals;

class CrashTest : public CopyTest {
 protected:
  std::vector<std::string> Temporaries(const std::string& folder) const {
    std::vector<std::string> out;
    if (!fs::exists(Path(folder))) return out;
    for (const auto& e : fs::recursive_directory_iterator(Path(folder)))
      if (e.path().filename().string().ends_with(".vkt_file~")) out.push_back(e.path().string());
    return out;
  }
};

// The real program, killed while a large file is on its way: the final name never shows a part
// of it, and the next run leaves no temporary file behind.
TEST_F(CrashTest, KillDuringALargeCopyLeavesNoPartialFile) {
  const std::string content(1 << 20, 'k');
  Write("server/in/big.bin", content);
  auto slow = std::make_unique<TestFtpServer>(Path("server").string(), std::vector<std::string>{"--throttle", "131072"});
  std::ofstream(Path("vkt_file.ini")) << "[Path]\r\nSectionsCount=1\r\nSrcDir01=" << slow->Url("/in")
                                      << "\r\nSrcMask01=*\r\nDstDir01=dst\r\nSyncDir01=NONE\r\n"
                                      << "[Main]\r\nCheckTime=1\r\nConsolePort=0\r\n";
  SpawnResult program = SpawnProgram(VKT_BINARY_DIR "/vkt_file/vkt_file", {"-s", "-h"}, root_);
  ASSERT_TRUE(program);
  const std::string temp = Path("dst/.big.bin.vkt_file~").string();
  bool midway = false;
  for (int i = 0; i < 2000 && !midway; ++i) {
    std::error_code ec;
    const auto size = fs::file_size(temp, ec);
    midway = !ec && size > 0 && size < content.size();
    if (!midway) std::this_thread::sleep_for(10ms);
  }
  ::kill(program.pid, SIGKILL);
  ASSERT_TRUE(midway) << "the copy was never seen under way";
  for (int i = 0; i < 500 && ProgramRunning("vkt_file", root_); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(Exists("dst/big.bin"));
  EXPECT_EQ(Temporaries("dst").size(), 1u);

  // The next run copies the file whole and leaves nothing else.
  slow.reset();
  TestFtpServer server(Path("server").string());
  RunRecord r = Run(Settings({Section(server.Url("/in"), "*", "dst")}));
  EXPECT_EQ(Read("dst/big.bin"), content) << r.All();
  EXPECT_TRUE(Temporaries("dst").empty());
}

// What a crash may leave: a temporary file goes once its final file is in place or its source is
// gone; one whose copy is still to come is simply written again; one in use is left alone.
TEST_F(CrashTest, StrayTemporariesGoAtTheNextRun) {
  Write("src/done.txt", "new");
  Write("dst/done.txt", "new");
  Write("dst/.done.txt.vkt_file~", "ne");
  Write("dst/sub/.gone.txt.vkt_file~", "g");
  Write("src/sub/todo.txt", "todo");
  Write("dst/sub/.todo.txt.vkt_file~", "to");
  Write("src/busy.txt", "b");
  Write("dst/busy.txt", "b");
  Write("dst/.busy.txt.vkt_file~", "in use elsewhere");
  const int busy = ::open(Path("dst/.busy.txt.vkt_file~").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);

  auto settings = Settings({Section("src", "*", "dst", "DST")});
  settings.Sections[0].SearchSubDirs = true;
  RunRecord r = Run(settings);
  ::close(busy);

  EXPECT_FALSE(Exists("dst/.done.txt.vkt_file~")) << r.All();
  EXPECT_FALSE(Exists("dst/sub/.gone.txt.vkt_file~"));
  EXPECT_FALSE(Exists("dst/sub/.todo.txt.vkt_file~"));
  EXPECT_EQ(Read("dst/sub/todo.txt"), "todo");
  EXPECT_TRUE(Exists("dst/.busy.txt.vkt_file~"));
  EXPECT_EQ(Read("dst/done.txt"), "new");
  EXPECT_TRUE(r.Logged("Usunięto plik tymczasowy: " + Path("dst/.done.txt.vkt_file~").string()));
  // A temporary file is no file of the folder: "DST" does not count it as one-sided.
  EXPECT_FALSE(r.Logged("Usunięto plik: " + Path("dst/.busy.txt.vkt_file~").string()));
}

}  // namespace
}  // namespace vkt::test
