// The server as a depot runs it: idle CPU with eight ports and no bus in range, resident memory
// with an empty and with the full register (32 groups of 255 buses), and the time from start to
// the first presence query on the line. Each figure comes from the real vkt program on kbxsim's
// pseudo-terminals in a temporary depot.
//
//   bench_vkt_server [idle seconds, default 20]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "bench/assembly/pace_floor.h"
#include "bench/bench_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using vkt::bench::CpuSeconds;
using vkt::bench::Spawn;
using vkt::bench::Stop;

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

struct Depot {
  fs::path root;
  pid_t sim = -1;

  Depot(int groups, int perGroup, int ports) {
    std::string pattern = (fs::temp_directory_path() / "vkt-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    fs::copy(fs::path(VKT_SOURCE_DIR) / "lng", root / "lng", fs::copy_options::recursive);
    fs::create_directories(root / "tty");
    std::string ini = "[Main]\r\nNrVKT=1\r\nFirstGroup=1\r\nGroupsCount=" + std::to_string(groups) + "\r\n";
    for (int g = 1; g <= groups; ++g) ini += "Group" + std::to_string(g) + "=" + std::to_string(perGroup) + "\r\n";
    ini += "IloscPortLCD=" + std::to_string(ports) + "\r\nVktKztNorden=0\r\n[Transmision]\r\n";
    for (int p = 1; p <= 8; ++p) ini += "DivTimePort" + std::to_string(p) + "=" + std::to_string(p) + "\r\n";
    ini += "[Vozi]\r\nPort=0\r\n[Terminal]\r\nPort=0\r\n[Serial]\r\n";
    std::vector<std::string> argv{KBXSIM, "--fleet", "fleet.json", "--state", "kbxsim-state.json"};
    for (int p = 1; p <= 8; ++p) {
      const std::string link = (root / "tty" / ("com" + std::to_string(p))).string();
      ini += "COM" + std::to_string(p) + "=" + (p <= ports ? link : (root / "none").string()) + "\r\n";
      if (p <= ports) {
        argv.push_back("--link");
        argv.push_back(link);
      }
    }
    vkt::WriteFileAtomic(root / "vkt.ini", ini);
    // One bus far away: the fleet answers nothing.
    vkt::WriteFileAtomic(root / "fleet.json",
                         R"({"vehicles":[{"group":1,"address":1,"number":1,"present":false}]})");
    sim = Spawn(root, argv);
    for (int i = 0; i < 200 && !fs::exists(root / "tty" / ("com" + std::to_string(ports))); ++i)
      std::this_thread::sleep_for(20ms);
  }
  ~Depot() {
    Stop(sim);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Microseconds of the system clock of the first request frame in the simulator's state.
  long long FirstFrameUs() const {
    const auto text = vkt::ReadFileBytes(root / "kbxsim-state.json");
    if (!text) return 0;
    const size_t at = text->find("\"frames\":[[");
    return at == std::string::npos ? 0 : std::atoll(text->c_str() + at + 11);
  }
};

// Voluntary and involuntary switches of every thread so far, by kind: the main thread, the
// transmission threads ("vkt-port<n>"), the master ("vkt-master") and all others.
struct Wakeups {
  long long main = 0, ports = 0, master = 0, other = 0;
  int portThreads = 0;
};

long long Switches(const fs::path& task) {
  std::ifstream in(task / "status");
  long long n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      n += std::atoll(line.c_str() + line.find(':') + 1);
  return n;
}

Wakeups CountWakeups(pid_t pid) {
  Wakeups w;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    const long long n = Switches(task.path());
    if (task.path().filename() == std::to_string(pid)) w.main += n;
    else if (name.rfind("vkt-port", 0) == 0) {
      w.ports += n;
      ++w.portThreads;
    } else if (name == "vkt-master") w.master += n;
    else w.other += n;
  }
  return w;
}

long long NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 20;
  {
    Depot depot(2, 5, 8);
    const long long start = NowUs();
    const pid_t vkt = Spawn(depot.root, {VKT_PROGRAM});
    long long first = 0;
    for (int i = 0; i < 1500 && !(first = depot.FirstFrameUs()); ++i) std::this_thread::sleep_for(10ms);
    std::printf("start-up to first presence query: %.0f ms\n", first ? (first - start) / 1000.0 : -1.0);
    std::this_thread::sleep_for(5s);  // past the start-up work
    const double before = CpuSeconds(vkt);
    const Wakeups w0 = CountWakeups(vkt);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double after = CpuSeconds(vkt);
    const Wakeups w1 = CountWakeups(vkt);
    std::printf("idle CPU, 8 ports, no bus in range: %.2f %% of one core over %d s (before: 5.0-8.9 %%; target < 0.5 %%)\n",
                100.0 * (after - before) / idleSeconds, idleSeconds);
    const auto rate = [&](long long a, long long b) { return double(b - a) / idleSeconds; };
    std::printf("idle wake-ups a second: main thread %.1f, transmission threads %.1f each (%d), master %.1f, "
                "all others %.1f\n",
                rate(w0.main, w1.main), rate(w0.ports, w1.ports) / std::max(1, w1.portThreads), w1.portThreads,
                rate(w0.master, w1.master), rate(w0.other, w1.other));
    Stop(vkt);
    std::printf("the wire pace alone (pacing thread and 8 port threads with none of vkt's work): %.2f %% of one "
                "core over %d s\n",
                vkt::bench::PaceFloorPercent(idleSeconds), idleSeconds);
  }
  for (const int buses : {0, 255}) {
    Depot depot(32, buses, 8);
    const pid_t vkt = Spawn(depot.root, {VKT_PROGRAM});
    for (int i = 0; i < 3000 && buses > 0 && !depot.FirstFrameUs(); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(3s);
    if (buses == 0) {
      // No bus configured: nothing goes on the air, so wait for the start-up by time.
      std::this_thread::sleep_for(5s);
      std::printf("resident memory, empty register (32 groups, no bus): %.1f MB\n", RssKb(vkt) / 1024.0);
    } else {
      std::printf("resident memory, full register (32 x 255 buses): %.1f MB (before: 139 MB; target < 64 MB)\n",
                  RssKb(vkt) / 1024.0);
    }
    Stop(vkt);
  }
  return 0;
}
