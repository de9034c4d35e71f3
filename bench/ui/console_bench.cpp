// The operator console under load: the real vkt on a demo depot whose eight ports all talk to
// simulated buses. Measures vkt's CPU (utime + stime from /proc) with no console open, with 5 and
// with 20 consoles long-polling the event feed as the page does, and with 20 fleet table and 20
// link pages refreshing as theirs do; and the bytes each page receives per second. Then, when
// node, playwright-core (tests/browser) and chromium are there, the console page's own frame
// times in chromium while the eight ports are busy (console_frames.mjs).
// Usage: bench_console [seconds per phase, default 20]. The depot goes under $BENCH_DIR or the
// temp folder and is removed afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/ini.h"
#include "bench/bench_process.h"
#include "bench/busy_depot.h"
#include "bench/ui/page_token.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using vkt::bench::CpuSeconds;
using vkt::bench::PageToken;
using vkt::bench::Spawn;

constexpr int kPorts = 8;
constexpr int kConsoleCounts[] = {5, 20};
constexpr int kOtherPages = 20;
constexpr int kBuses = 40;

// One console: polls as the page does (since = last id seen, 4 s wait) and counts answer bytes.
struct Console {
  uint64_t bytes = 0;
  uint64_t answers = 0;
  uint64_t events = 0;
  uint64_t resets = 0;
};

// Each page talks from a loopback address of its own (127.0.0.2, …), as browsers on separate
// machines would: the console bounds the connections of one address.
void FromOwnAddress(httplib::Client& client, size_t page) {
  client.set_socket_options([page](int fd) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(page));
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  });
}

void RunConsole(int port, const std::string& token, std::chrono::steady_clock::time_point until, size_t page, Console& c) {
  httplib::Client client("127.0.0.1", port);
  FromOwnAddress(client, page);
  client.set_read_timeout(10, 0);
  client.set_keep_alive(true);
  const httplib::Headers headers = {{"X-VKT-Token", token}};
  uint64_t since = 0;
  while (std::chrono::steady_clock::now() < until) {
    auto res = client.Get("/api/events?since=" + std::to_string(since) + "&timeout=4", headers);
    if (!res || res->status != 200) {
      std::this_thread::sleep_for(100ms);
      continue;
    }
    c.bytes += res->body.size();
    ++c.answers;
    const auto answer = nlohmann::json::parse(res->body, nullptr, false);
    if (answer.is_discarded()) continue;
    if (answer.value("busy", false)) std::this_thread::sleep_for(1s);
    c.events += answer["events"].size();
    c.resets += answer.value("reset", false);
    since = answer.value("id", since);
  }
}

// One fleet table or link page: fetches its data every period as the page does.
void RunPage(int port, const std::string& path, std::chrono::milliseconds period,
             std::chrono::steady_clock::time_point until, size_t page, Console& c) {
  httplib::Client client("127.0.0.1", port);
  FromOwnAddress(client, page);
  client.set_read_timeout(10, 0);
  client.set_keep_alive(true);
  while (std::chrono::steady_clock::now() < until) {
    if (auto res = client.Get(path); res && res->status == 200) {
      c.bytes += res->body.size();
      ++c.answers;
    }
    std::this_thread::sleep_until(std::min(until, std::chrono::steady_clock::now() + period));
  }
}

struct Phase {
  double cpu = 0;  // % of one core
  double wall = 0;
  std::vector<Console> pages;
};

// Runs the clients for one phase and takes vkt's CPU over it.
template <class Start>
Phase Measure(pid_t vkt, size_t pages, std::chrono::seconds length, Start start) {
  Phase p;
  p.pages.resize(pages);
  std::vector<std::thread> clients;
  const double cpu0 = CpuSeconds(vkt);
  const auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < pages; ++i) clients.emplace_back([&, i] { start(i, t0 + length, p.pages[i]); });
  if (pages == 0) std::this_thread::sleep_for(length);
  for (auto& t : clients) t.join();
  p.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  p.cpu = 100.0 * (CpuSeconds(vkt) - cpu0) / p.wall;
  return p;
}

double BytesPerPage(const Phase& p, size_t from = 0, size_t count = SIZE_MAX) {
  uint64_t bytes = 0;
  size_t n = 0;
  for (size_t i = from; i < p.pages.size() && n < count; ++i, ++n) bytes += p.pages[i].bytes;
  return n ? static_cast<double>(bytes) / p.wall / static_cast<double>(n) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
  vkt::bench::BusyVkt programs({MAKE_DEMO_DEPOT, KBXSIM, VKT_PROGRAM, VKT_SOURCE_DIR "/lng"}, kPorts, kBuses);
  if (!programs.Make("vkt-console-bench")) return 1;
  programs.Start();
  const int consolePort = programs.ConsolePort();
  const pid_t vkt = programs.Vkt();

  std::fprintf(stderr, "depot made, programs started\n");
  // The page carries the token; the console starts once the window exists.
  std::string token;
  httplib::Client page("127.0.0.1", consolePort);
  for (int i = 0; i < 400 && token.empty(); ++i) {
    if (auto res = page.Get("/"); res && res->status == 200) {
      token = PageToken(res->body);
    } else {
      std::this_thread::sleep_for(50ms);
    }
  }
  int rc = 0;
  std::fprintf(stderr, "token loop done\n");
  if (token.empty()) {
    std::fprintf(stderr, "the console did not come up (see %s)\n", (programs.Depot() / "vkt.log").c_str());
    programs.KeepDepot();
    rc = 1;
  } else {
    std::fprintf(stderr, "console up; measuring\n");
    // Let the ports find their buses before measuring.
    std::this_thread::sleep_for(5s);
    const auto phase = std::chrono::seconds(seconds);

    const Phase idle = Measure(vkt, 0, phase, [](size_t, auto, Console&) {});
    std::printf("vkt with %d busy ports, %d buses, %d s per phase\n", kPorts, kBuses, seconds);
    std::printf("  CPU, no page open:   %6.2f %% of one core\n", idle.cpu);
    for (int consoles : kConsoleCounts) {
      const Phase p = Measure(vkt, consoles, phase, [&](size_t i, auto until, Console& c) { RunConsole(consolePort, token, until, i, c); });
      uint64_t answers = 0, events = 0, resets = 0;
      for (const auto& c : p.pages) {
        answers += c.answers;
        events += c.events;
        resets += c.resets;
      }
      std::printf("  CPU, %2d consoles:    %6.2f %% of one core; %8.0f bytes/s per console (%.1f answers/s, %.1f events/s; "
                  "%llu first full answers)\n",
                  consoles, p.cpu, BytesPerPage(p), static_cast<double>(answers) / p.wall / consoles,
                  static_cast<double>(events) / p.wall / consoles, static_cast<unsigned long long>(resets));
    }
    // The fleet table refreshes its page of 50 every 5 s, the link page its hour every 10 s.
    const Phase others = Measure(vkt, 2 * kOtherPages, phase, [&](size_t i, auto until, Console& c) {
      if (i < kOtherPages) RunPage(consolePort, "/api/view/fleet?sort=lastSeen&desc=1&limit=50", 5s, until, i, c);
      else RunPage(consolePort, "/api/view/links?range=hour", 10s, until, i, c);
    });
    std::printf("  CPU, %d fleet + %d link pages: %6.2f %% of one core; %8.0f bytes/s per fleet page, %8.0f per link page\n",
                kOtherPages, kOtherPages, others.cpu, BytesPerPage(others, 0, kOtherPages),
                BytesPerPage(others, kOtherPages));
    std::fflush(stdout);
    // The page's own frame times while the ports stay busy.
    int frames = -1;
    if (const pid_t node = Spawn(VKT_SOURCE_DIR "/tests/browser",
                                 {NODE_PROGRAM, VKT_SOURCE_DIR "/bench/ui/console_frames.mjs",
                                  "http://127.0.0.1:" + std::to_string(consolePort) + "/", std::to_string(seconds)});
        node > 0)
      ::waitpid(node, &frames, 0);
    if (!WIFEXITED(frames) || WEXITSTATUS(frames) != 0)
      std::printf("  frame times: not measured (node, playwright-core in tests/browser or chromium missing)\n");
  }
  std::fflush(stdout);
  return rc;
}
