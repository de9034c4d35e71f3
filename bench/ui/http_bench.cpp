// The console's HTTP layer on its own: the real vkt on a demo depot whose eight ports all talk to
// simulated buses, asked by a bare client (bench/ui/http_connection.h) for the page, a page of the
// data API, the metrics and a harmless command, each over one kept-alive connection, over 16
// kept-alive connections at once and over a new connection per request. Printed side by side:
// the median and p99 answer times and the requests per second, with the targets.
// Usage: bench_http [seconds per cell, default 3]. The depot goes under $BENCH_DIR or the temp
// folder and is removed afterwards.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/busy_depot.h"
#include "bench/ui/http_connection.h"
#include "bench/ui/page_token.h"

using namespace std::chrono_literals;

namespace {

constexpr int kPorts = 8;
constexpr int kBuses = 40;
constexpr double kKeptMedianMs = 1;
constexpr double kVehiclesPerSecond = 5000;
constexpr const char* kVehicles = "GET /api/v1/vehicles";

struct Route {
  const char* name;
  std::string method;
  std::string path;
  std::string body;  // sent as JSON with the page's token
};

struct Mode {
  const char* name;
  int connections;
  bool keep;
};

constexpr Mode kModes[] = {
    {"1 kept-alive", 1, true},
    {"16 kept-alive", 16, true},
    {"new per request", 1, false},
};

struct Cell {
  std::vector<double> ms;
  long failed = 0;
  double seconds = 0;

  double Percentile(double p) const { return ms.empty() ? 0 : ms[std::min(ms.size() - 1, static_cast<size_t>(p * static_cast<double>(ms.size())))]; }
  double PerSecond() const { return seconds > 0 ? static_cast<double>(ms.size()) / seconds : 0; }
};

std::string RequestText(const Route& route, int port, const std::string& token, bool keep) {
  std::string text = route.method + " " + route.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!keep) text += "Connection: close\r\n";
  if (!route.body.empty()) {
    text += "X-VKT-Token: " + token + "\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(route.body.size()) + "\r\n";
  }
  return text + "\r\n" + route.body;
}

// One client's loop until the cell's end; a failed answer waits a little, so a refusing server
// is not flooded.
void Drive(int port, uint32_t from, const std::string& request, std::chrono::steady_clock::time_point until,
           std::vector<double>& ms, long& failed) {
  vkt::bench::HttpConnection connection(port, from);
  while (std::chrono::steady_clock::now() < until) {
    const auto t0 = std::chrono::steady_clock::now();
    const vkt::bench::HttpAnswer answer = connection.Exchange(request);
    if (answer.status / 100 != 2) {
      ++failed;
      std::this_thread::sleep_for(10ms);
      continue;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
}

Cell Measure(int port, const std::string& request, const Mode& mode, std::chrono::seconds length) {
  std::vector<std::vector<double>> ms(static_cast<size_t>(mode.connections));
  std::vector<long> failed(ms.size(), 0);
  std::vector<std::thread> clients;
  const auto t0 = std::chrono::steady_clock::now();
  for (size_t c = 0; c < ms.size(); ++c) {
    // Each connection from 127.0.0.2, 127.0.0.3, …: the console admits 16 from one address, and
    // the cell before may still hold some for a moment.
    const uint32_t from = INADDR_LOOPBACK + 1 + static_cast<uint32_t>(c);
    clients.emplace_back(Drive, port, from, std::cref(request), t0 + length, std::ref(ms[c]), std::ref(failed[c]));
  }
  for (auto& t : clients) t.join();
  Cell cell;
  cell.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (size_t c = 0; c < ms.size(); ++c) {
    cell.ms.insert(cell.ms.end(), ms[c].begin(), ms[c].end());
    cell.failed += failed[c];
  }
  std::sort(cell.ms.begin(), cell.ms.end());
  return cell;
}

// The page, fetched until the console answers; "" when it never does.
std::string WaitForToken(int port) {
  vkt::bench::HttpConnection connection(port);
  const std::string request = RequestText({"", "GET", "/", ""}, port, "", true);
  for (int i = 0; i < 600; ++i) {
    const vkt::bench::HttpAnswer page = connection.Exchange(request);
    if (page.status == 200) return vkt::bench::PageToken(page.body);
    connection.Close();
    std::this_thread::sleep_for(100ms);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  vkt::bench::BusyVkt vkt({MAKE_DEMO_DEPOT, KBXSIM, VKT_PROGRAM, VKT_SOURCE_DIR "/lng"}, kPorts, kBuses);
  if (!vkt.Make("vkt-http-bench")) return 1;
  vkt.Start();
  const int port = vkt.ConsolePort();
  const std::string token = WaitForToken(port);
  if (token.empty()) {
    std::fprintf(stderr, "the console did not come up (see %s)\n", (vkt.Depot() / "vkt.log").c_str());
    vkt.KeepDepot();
    return 1;
  }
  // Selecting the first group view: the page's own tab change, which changes nothing else.
  const Route routes[] = {
      {"GET /", "GET", "/", ""},
      {kVehicles, "GET", "/api/v1/vehicles", ""},
      {"GET /metrics", "GET", "/metrics", ""},
      {"POST /api/command", "POST", "/api/command", R"({"cmd":"TabControl1","tab":0})"},
  };
  {
    vkt::bench::HttpConnection check(port);
    const vkt::bench::HttpAnswer answer = check.Exchange(RequestText(routes[3], port, token, true));
    if (answer.status != 200 || answer.body.find("\"ok\":true") == std::string::npos)
      std::fprintf(stderr, "note: the command answered %d %s\n", answer.status, answer.body.c_str());
  }
  std::this_thread::sleep_for(5s);  // the ports find their buses

  std::printf("vkt's console over HTTP/1.1 on loopback, %d busy ports, %d buses, %d s per cell; times in ms\n", kPorts,
              kBuses, seconds);
  std::printf("%-20s", "");
  for (const Mode& mode : kModes) std::printf(" | %-*s", &mode == std::end(kModes) - 1 ? 0 : 26, mode.name);
  std::printf("\n%-20s", "");
  for (size_t m = 0; m < std::size(kModes); ++m) std::printf(" | %8s %8s %8s", "median", "p99", "req/s");
  std::printf("\n");
  double worstKeptMedian = 0;
  std::string worstKept;
  double vehiclesPerSecond = 0;
  std::string failures;
  for (const Route& route : routes) {
    std::printf("%-20s", route.name);
    for (const Mode& mode : kModes) {
      const Cell cell = Measure(port, RequestText(route, port, token, mode.keep), mode, std::chrono::seconds(seconds));
      std::printf(" | %8.3f %8.3f %8.0f", cell.Percentile(0.5), cell.Percentile(0.99), cell.PerSecond());
      std::fflush(stdout);
      if (mode.connections == 1 && mode.keep && cell.Percentile(0.5) >= worstKeptMedian) {
        worstKeptMedian = cell.Percentile(0.5);
        worstKept = route.name;
      }
      if (mode.connections == 16 && std::string(route.name) == kVehicles) vehiclesPerSecond = cell.PerSecond();
      if (cell.failed > 0) failures += "  " + std::string(route.name) + ", " + mode.name + ": " + std::to_string(cell.failed) + " failed\n";
    }
    std::printf("\n");
  }
  std::printf("%-20s | %8s %8s %8s | %8s %8s %8s\n", "target", "< 1", "", "", "", "", ">= 5000");
  std::printf("  median on 1 kept-alive connection < %.0f ms: %s (slowest %s, %.3f ms)\n", kKeptMedianMs,
              worstKeptMedian < kKeptMedianMs ? "met" : "MISSED", worstKept.c_str(), worstKeptMedian);
  std::printf("  %s on 16 kept-alive connections >= %.0f /s: %s (%.0f /s)\n", kVehicles, kVehiclesPerSecond,
              vehiclesPerSecond >= kVehiclesPerSecond ? "met" : "MISSED", vehiclesPerSecond);
  if (!failures.empty()) std::printf("failed answers (not in the times):\n%s", failures.c_str());
  return 0;
}
