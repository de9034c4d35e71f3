// The real programs end to end: make_demo_depot builds a depot, kbxsim plays its fleet on two
// pseudo-terminals, and vkt runs in it until SIGTERM. A clock offset file moves the server's
// clock to just before midnight.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/find.h"
#include "common/ini.h"
#include "common/launcher.h"
#include "common/text.h"
#include "tests/app/child_process.h"
#include "tests/app/loopback_http.h"
#include "tests/app/process_usage.h"
#include "tests/core/temp_folder.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/texts.h"

namespace vkt {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

// Request frames the simulator has heard on each of its ports (empty before its first state).
std::vector<int> FramesHeard(const fs::path& stateFile) {
  std::vector<int> frames;
  const auto text = ReadFileBytes(stateFile);
  if (!text) return frames;
  const nlohmann::json state = nlohmann::json::parse(*text, nullptr, false);
  if (state.is_discarded()) return frames;
  for (const auto& port : state["ports"]) frames.push_back(port["frames_total"].get<int>());
  return frames;
}

bool EveryPortHeard(const fs::path& stateFile) {
  const std::vector<int> frames = FramesHeard(stateFile);
  return !frames.empty() && std::all_of(frames.begin(), frames.end(), [](int n) { return n > 0; });
}

class DemoDepot : public ::testing::Test {
 protected:
  void SetUp() override {
    const RunResult made = RunAndWait(MAKE_DEMO_DEPOT, {Root().string(), "--buses", "6", "--lng", VKT_SOURCE_DIR "/lng"},
                                      Root(), 30s);
    ASSERT_TRUE(made.Ok());
    jezyk.Load("pol", Root() / "lng");
    StartSimulator("kbxsim-state.json");
  }
  void StartSimulator(const std::string& stateFile) {
    sim = std::make_unique<Child>(Root(), std::vector<std::string>{KBXSIM, "--fleet", "fleet.json", "--link", "tty/com1",
                                                                   "--link", "tty/com2", "--state", stateFile});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Root() / "tty" / "com2"); }, 10s));
  }
  std::string DayLog() {
    const auto files = DayFiles(Root());
    return files.empty() ? std::string() : Text(files.back());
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
  for (const std::string& expected : {std::string("Start programu. Plik logu:"), jezyk.Text(text::kClosingProgram),
                                      jezyk.Text(text::kVehicleDataSaved), jezyk.Text(text::kConfigurationSaved),
                                      jezyk.Text(text::kProgramClosed), std::string("transmisja[i]->Terminate()"),
                                      std::string("transmisja[i]->WaitFor()"), std::string("delete transmisja[i]")}) {
    const size_t found = log.find(expected, at);
    ASSERT_NE(found, std::string::npos) << expected << "\n" << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    at = found;
  }
}

TEST_F(DemoDepot, PortsServeAgainSoonAfterTheirDeviceReturns) {
  // No periodic port reset: the threads alone have to find their lines again.
  TIniFile(Root() / "vkt.ini").WriteInteger("Transmision", "PortResetCzas", 0);
  StartVkt();
  ASSERT_TRUE(WaitUntil([&] { return EveryPortHeard(Root() / "kbxsim-state.json"); }, 60s));

  // The simulator dies and its device paths vanish, as a pulled USB adapter's do.
  sim.reset();
  fs::remove(Root() / "tty" / "com1");
  fs::remove(Root() / "tty" / "com2");
  ASSERT_TRUE(WaitUntil([&] {
    const std::string log = DayLog();
    size_t n = 0;
    for (size_t at = log.find("Port device missing: "); at != std::string::npos; at = log.find("Port device missing: ", at + 1))
      ++n;
    return n == 2;
  }, 30s)) << DayLog().substr(DayLog().size() > 4000 ? DayLog().size() - 4000 : 0);
  std::this_thread::sleep_for(5s);  // away for a while

  StartSimulator("kbxsim-state-2.json");
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return EveryPortHeard(Root() / "kbxsim-state-2.json"); }, 10s))
      << DayLog().substr(DayLog().size() > 4000 ? DayLog().size() - 4000 : 0);
  const auto resumed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back);
  RecordProperty("resumed_ms", static_cast<int>(resumed.count()));
  std::printf("service resumed %lld ms after the device returned\n", static_cast<long long>(resumed.count()));
  EXPECT_TRUE(WaitUntil([&] { return DayLog().find("Port device back: ") != std::string::npos; }, 5s));
  EXPECT_EQ(DayLog().find("Reset COMM"), std::string::npos);
  EXPECT_EQ(vkt->Stop(), 0);
}

TEST_F(DemoDepot, AFullConsoleLeavesTheDepotItsDescriptors) {
  // A low hard limit, silent clients held long, and more of them than the console takes: the
  // serial lines and the register must still get descriptors.
  constexpr int kLimit = 512;
  constexpr int kClients = 400;
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  own.rlim_cur = own.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &own);
  TIniFile ini(Root() / "vkt.ini");
  ini.WriteInteger("Transmision", "PortResetCzas", 0);
  ini.WriteInteger("Console", "HeadSeconds", 120);
  ini.WriteInteger("Console", "Port", 0);
  vkt = std::make_unique<Child>(Root(), std::vector<std::string>{"/usr/bin/prlimit", "--nofile=" + std::to_string(kLimit),
                                                                 VKT_PROGRAM});
  std::smatch m;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string log = DayLog();
    return std::regex_search(log, m, std::regex(R"(Konsola: http://127\.0\.0\.1:(\d+)/)"));
  }, 30s));
  const int port = std::stoi(m[1].str());
  ASSERT_TRUE(WaitUntil([&] { return EveryPortHeard(Root() / "kbxsim-state.json"); }, 60s));

  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) {
    const int fd = ConnectFrom("127.0." + std::to_string(1 + i / 200) + "." + std::to_string(10 + i % 200), port);
    if (fd >= 0) clients.push_back(fd);
  }
  ASSERT_GT(clients.size(), kClients / 2u);
  std::this_thread::sleep_for(1s);
  const int held = OpenDescriptors(vkt->Pid());
  EXPECT_LE(held, kLimit - 200) << "the console stays out of the reserve";

  // The lines go away and come back while the console is full.
  sim.reset();
  fs::remove(Root() / "tty" / "com1");
  fs::remove(Root() / "tty" / "com2");
  // A port in the middle of programming a bus tries its answers out before it looks at the line.
  ASSERT_TRUE(WaitUntil([&] { return DayLog().find("Port device missing: ") != std::string::npos; }, 90s))
      << DayLog().substr(DayLog().size() > 4000 ? DayLog().size() - 4000 : 0);
  StartSimulator("kbxsim-state-2.json");
  EXPECT_TRUE(WaitUntil([&] { return EveryPortHeard(Root() / "kbxsim-state-2.json"); }, 10s))
      << DayLog().substr(DayLog().size() > 4000 ? DayLog().size() - 4000 : 0);
  // A page still loads: the newest client pushes out the oldest silent one.
  EXPECT_EQ(Send("127.0.0.1", port, "GET", "/").status, 200);

  const fs::path group = Root() / "Data" / "GR1.bin";
  const auto saved = fs::exists(group) ? fs::last_write_time(group) : fs::file_time_type::min();
  EXPECT_EQ(vkt->Stop(), 0);
  for (int fd : clients) ::close(fd);
  ASSERT_TRUE(fs::exists(group));
  EXPECT_GT(fs::last_write_time(group), saved) << "the register was saved at the end";
  EXPECT_NE(DayLog().find(jezyk.Text(text::kVehicleDataSaved)), std::string::npos);
  std::printf("vkt held %d descriptors with %zu clients at a limit of %d\n", held, clients.size(), kLimit);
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
  if (before.find(jezyk.Text(text::kEndOfDayLogFileChange)) == std::string::npos) std::swap(before, after);
  EXPECT_NE(before.find(jezyk.Text(text::kEndOfDayLogFileChange)), std::string::npos)
      << "the old file ends with the midnight line";
  EXPECT_NE(after.find("Zmiana dnia 2 -> "), std::string::npos) << after.substr(0, 400);
  EXPECT_EQ(vkt->Stop(), 0);
}

}  // namespace
}  // namespace vkt
