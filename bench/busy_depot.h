// The busy demo depot of the benchmarks that run the real programs: every port a head the
// simulator serves, a free loopback port for the console, and the programs running on it.
// The benchmark's own thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_process.h"
#include "common/ini.h"

namespace vkt::bench {

// Makes every port a busy head: the simulator serves all eight lines.
inline bool OpenAllPorts(const std::filesystem::path& depot, int ports) {
  vkt::TIniFile ini(depot / "vkt.ini");
  vkt::TIniFile::Batch batch(ini);
  ini.WriteInteger("Main", "IloscPortLCD", ports);
  for (int p = 1; p <= ports; ++p) {
    ini.WriteInteger("Main", "Port" + std::to_string(p) + "CntAnswerLocalizer", 1);
    ini.WriteString("Serial", "COM" + std::to_string(p), (depot / "tty" / ("com" + std::to_string(p))).string());
  }
  return true;
}

// A port nobody listens on now. The probe socket is closed before vkt starts, so no connection
// can land on it.
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// A demo depot under $BENCH_DIR or the temp folder with kbxsim on every port and vkt on it.
// The destructor stops both and removes the depot, unless a failed run asked to keep its logs.
class BusyVkt {
 public:
  struct Programs {
    std::string maker;      // make_demo_depot
    std::string simulator;  // kbxsim
    std::string vkt;
    std::string languages;  // the lng folder
  };

  BusyVkt(Programs programs, int ports, int buses) : programs_(std::move(programs)), ports_(ports), buses_(buses) {}
  BusyVkt(const BusyVkt&) = delete;
  BusyVkt& operator=(const BusyVkt&) = delete;
  ~BusyVkt() {
    Stop(vkt_);
    Stop(simulator_);
    std::error_code ec;
    if (!keep_ && !depot_.empty()) std::filesystem::remove_all(depot_, ec);
  }

  // The depot in a new folder named after the benchmark, every port a busy head. False, said on
  // standard error, when it could not be made; the folder then stays for its make.log.
  bool Make(const std::string& name) {
    const char* base = std::getenv("BENCH_DIR");
    std::string pattern = ((base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) / (name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
      std::fprintf(stderr, "could not make a folder for the depot from %s\n", pattern.c_str());
      return false;
    }
    depot_ = pattern;
    consolePort_ = FreePort();
    int status = 0;
    const pid_t maker = Spawn(std::filesystem::current_path(),
                              {programs_.maker, depot_.string(), "--buses", std::to_string(buses_), "--lng",
                               programs_.languages, "--console-port", std::to_string(consolePort_)},
                              depot_ / "make.log");
    ::waitpid(maker, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !OpenAllPorts(depot_, ports_)) {
      std::fprintf(stderr, "could not make the demo depot in %s\n", depot_.c_str());
      keep_ = true;
      return false;
    }
    return true;
  }

  // The simulator on every port, then vkt once the last port's line exists.
  void Start() {
    std::vector<std::string> args = {programs_.simulator, "--fleet", "fleet.json", "--state", "kbxsim-state.json"};
    for (int p = 1; p <= ports_; ++p) {
      args.push_back("--link");
      args.push_back("tty/com" + std::to_string(p));
    }
    simulator_ = Spawn(depot_, args, depot_ / "kbxsim.log");
    for (int i = 0; i < 200 && !std::filesystem::exists(depot_ / "tty" / ("com" + std::to_string(ports_))); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    vkt_ = Spawn(depot_, {programs_.vkt}, depot_ / "vkt.log");
  }

  // A run that failed keeps the depot for its logs.
  void KeepDepot() { keep_ = true; }

  const std::filesystem::path& Depot() const { return depot_; }
  int ConsolePort() const { return consolePort_; }
  pid_t Vkt() const { return vkt_; }

 private:
  const Programs programs_;
  const int ports_;
  const int buses_;
  std::filesystem::path depot_;
  int consolePort_ = 0;
  pid_t simulator_ = -1;
  pid_t vkt_ = -1;
  bool keep_ = false;
};

}  // namespace vkt::bench
