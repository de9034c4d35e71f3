// The data API under load: the real vkt on a demo depot with a full register (32 groups of 255
// vehicles) whose eight ports all talk to simulated buses. 50 clients on loopback ask pages of
// /api/v1/vehicles; measured are the requests per second, the median and p99 answer times, and
// the transmission threads' pace (frames the ports send per second, from /metrics) without and
// with the load.
// Usage: bench_api [seconds per phase, default 10]. The depot goes under $BENCH_DIR or the temp
// folder and is removed afterwards.
#include <sys/wait.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "bench/busy_depot.h"
#include "bench/ui/http_connection.h"
#include "common/ini.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kPorts = 8;
constexpr int kClients = 50;
constexpr int kBuses = 40;
constexpr int kGroups = 32;
constexpr int kPerGroup = 255;
constexpr int kPage = 100;

// Sum of one counter over all ports in a /metrics answer.
double SumOf(const std::string& text, const std::string& name) {
  double sum = 0;
  for (size_t at = text.find(name + "{"); at != std::string::npos; at = text.find(name + "{", at + 1)) {
    const size_t value = text.find("} ", at);
    if (value != std::string::npos) sum += std::stod(text.substr(value + 2));
  }
  return sum;
}

double FramesSent(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(10, 0);
  const auto res = c.Get("/metrics");
  return res && res->status == 200 ? SumOf(res->body, "vkt_port_frames_sent_total") : -1;
}

// Each client comes from a loopback address of its own, as programs on many machines would: the
// console bounds the connections of one address.
void Client(int port, std::chrono::steady_clock::time_point until, unsigned seed, std::vector<double>& ms, int& errors) {
  vkt::bench::HttpConnection c(port, INADDR_LOOPBACK + 1 + (seed % 1000));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> page(0, kGroups * kPerGroup / kPage - 1);
  while (std::chrono::steady_clock::now() < until) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string path = "/api/v1/vehicles?limit=" + std::to_string(kPage) + "&offset=" + std::to_string(page(random) * kPage);
    const vkt::bench::HttpAnswer res =
        c.Exchange("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    if (res.status != 200) {
      ++errors;
      std::this_thread::sleep_for(10ms);
      continue;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
  vkt::bench::BusyVkt programs({MAKE_DEMO_DEPOT, KBXSIM, VKT_PROGRAM, VKT_SOURCE_DIR "/lng"}, kPorts, kBuses);
  if (!programs.Make("vkt-api-bench")) return 1;
  {
    // The full register: the simulated buses stay in the first three groups.
    vkt::TIniFile ini(programs.Depot() / "vkt.ini");
    vkt::TIniFile::Batch batch(ini);
    ini.WriteInteger("Main", "GroupsCount", kGroups);
    for (int g = 1; g <= kGroups; ++g) ini.WriteInteger("Main", "Group" + std::to_string(g), kPerGroup);
  }
  programs.Start();
  const int consolePort = programs.ConsolePort();

  int rc = 0;
  double before = -1;
  for (int i = 0; i < 600 && before < 0; ++i) {
    before = FramesSent(consolePort);
    if (before < 0) std::this_thread::sleep_for(100ms);
  }
  if (before < 0) {
    std::fprintf(stderr, "the console did not come up (see %s)\n", (programs.Depot() / "vkt.log").c_str());
    programs.KeepDepot();
    rc = 1;
  } else {
    std::this_thread::sleep_for(5s);  // the ports find their buses
    const auto phase = std::chrono::seconds(seconds);
    double f0 = FramesSent(consolePort);
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(phase);
    const double quietRate = (FramesSent(consolePort) - f0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::vector<std::vector<double>> ms(kClients);
    std::vector<int> errors(kClients, 0);
    std::vector<std::thread> clients;
    f0 = FramesSent(consolePort);
    t0 = std::chrono::steady_clock::now();
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back(Client, consolePort, t0 + phase, 1000u + c, std::ref(ms[c]), std::ref(errors[c]));
    for (auto& t : clients) t.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double loadRate = (FramesSent(consolePort) - f0) / wall;

    std::vector<double> all;
    int failed = 0;
    for (int c = 0; c < kClients; ++c) {
      all.insert(all.end(), ms[c].begin(), ms[c].end());
      failed += errors[c];
    }
    std::sort(all.begin(), all.end());
    const auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))]; };
    std::printf("vkt, %d x %d register, %d busy ports, %d clients asking pages of %d vehicles, %d s per phase\n", kGroups,
                kPerGroup, kPorts, kClients, kPage, seconds);
    std::printf("  requests:            %8.1f /s (%zu answered, %d failed)\n", static_cast<double>(all.size()) / wall,
                all.size(), failed);
    std::printf("  answer time:         p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", pct(0.5), pct(0.99), all.empty() ? 0.0 : all.back());
    std::printf("  frames sent, all ports: %.1f /s without the load, %.1f /s with it\n", quietRate, loadRate);
  }
  std::fflush(stdout);
  return rc;
}
