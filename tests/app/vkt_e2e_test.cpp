// The real programs end to end: make_demo_depot builds a depot, kbxsim plays its fleet on two
// pseudo-terminals, and vkt runs in it until SIGTERM. A clock offset file moves the server's
// clock to just before midnight.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/find.h"
#include "common/ini.h"
#include "common/launcher.h"
#include "common/text.h"
#include "tests/core/temp_folder.h"
#include "vkt/core/jezyk.h"

namespace vkt {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A child process in a folder, with extra environment; killed if the test leaves it running.
class Child {
 public:
  Child(const fs::path& folder, std::vector<std::string> argv, const std::string& env = {}) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      if (!env.empty()) ::putenv(const_cast<char*>(env.c_str()));
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // SIGTERM, then the exit status (-1 when it did not end within the limit).
  int Stop(std::chrono::seconds limit = 30s) {
    ::kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(20ms);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
};

template <class F>
bool WaitUntil(F done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::vector<std::string> DayFiles(const fs::path& depot) {
  std::vector<std::string> files;
  FindFiles((depot / "Logi").string(), "L*.txt", files, true, -1);
  std::sort(files.begin(), files.end());
  return files;
}

std::string Text(const fs::path& p) {
  auto bytes = ReadFileBytes(p);
  return bytes ? Cp1250ToUtf8(*bytes) : std::string();
}

int Count(const fs::path& folder, char extensionLetter) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string ext = e.path().extension().string();
    n += ext.size() > 1 && (ext[1] | 0x20) == extensionLetter;
  }
  return n;
}

class DemoDepot : public ::testing::Test {
 protected:
  void SetUp() override {
    const RunResult made = RunAndWait(MAKE_DEMO_DEPOT, {Root().string(), "--buses", "6", "--lng", VKT_SOURCE_DIR "/lng"},
                                      Root(), 30s);
    ASSERT_TRUE(made.Ok());
    jezyk.Load("pol", Root() / "lng");
    sim = std::make_unique<Child>(Root(), std::vector<std::string>{KBXSIM, "--fleet", "fleet.json", "--link", "tty/com1",
                                                                   "--link", "tty/com2", "--state", "kbxsim-state.json"});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Root() / "tty" / "com2"); }, 10s));
  }
  const fs::path& Root() const { return folder.path(); }
  void StartVkt(const std::string& env = {}) {
    vkt = std::make_unique<Child>(Root(), std::vector<std::string>{VKT_PROGRAM}, env);
    ASSERT_TRUE(WaitUntil([&] {
      const auto files = DayFiles(Root());
      return !files.empty() && Text(files[0]).find("Start programu. Plik logu:") != std::string::npos;
    }, 20s));
  }

  TempFolder folder;
  TJezyk jezyk;
  std::unique_ptr<Child> sim;
  std::unique_ptr<Child> vkt;
};

TEST_F(DemoDepot, ServesTheFleetAndEndsInOrderOnSigterm) {
  StartVkt();
  // Reports come on the first visit; the files follow the first scan of the new-file watcher.
  EXPECT_TRUE(WaitUntil([&] { return Count(Root() / "Raporty", 'r') >= 2; }, 60s));
  ASSERT_EQ(vkt->Stop(), 0);

  EXPECT_TRUE(fs::exists(Root() / "vkt.ini_bck"));
  TIniFile ini(Root() / "vkt.ini");
  EXPECT_EQ(ini.ReadInteger("Main", "Start", 0), 1);
  for (int g = 1; g <= 3; ++g) EXPECT_TRUE(fs::exists(Root() / "Data" / ("GR" + std::to_string(g) + ".bin"))) << g;

  const std::string log = Text(DayFiles(Root()).back());
  size_t at = 0;
  for (const std::string& expected :
       {std::string("Start programu. Plik logu:"), jezyk.Text(121), jezyk.Text(129), jezyk.Text(122), jezyk.Text(62),
        std::string("transmisja[i]->Terminate()"), std::string("transmisja[i]->WaitFor()"),
        std::string("delete transmisja[i]")}) {
    const size_t found = log.find(expected, at);
    ASSERT_NE(found, std::string::npos) << expected << "\n" << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    at = found;
  }
}

TEST_F(DemoDepot, DayLogChangesAtMidnightOfTheInjectedClock) {
  // The offset that puts the server's local clock 4 seconds before the next midnight.
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  const long secondsToMidnight = 86400 - (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
  ASSERT_TRUE(WriteFileAtomic(Root() / "clock-offset", std::to_string(secondsToMidnight - 4)));
  StartVkt("VKT_TEST_CLOCK_FILE=" + (Root() / "clock-offset").string());
  ASSERT_TRUE(WaitUntil([&] { return DayFiles(Root()).size() == 2; }, 20s));
  const auto files = DayFiles(Root());
  std::string before = Text(files[0]), after = Text(files[1]);
  if (before.find(jezyk.Text(68)) == std::string::npos) std::swap(before, after);
  EXPECT_NE(before.find(jezyk.Text(68)), std::string::npos) << "the old file ends with the midnight line";
  EXPECT_NE(after.find("Zmiana dnia 2 -> "), std::string::npos) << after.substr(0, 400);
  EXPECT_EQ(vkt->Stop(), 0);
}

}  // namespace
}  // namespace vkt
