// Password guessing against the console while the main loop keeps time: the server (TForm1 with
// its console) runs in this process with the password dialog open; a probe timer on the main
// loop at the supervision's 300 ms period measures how late each tick comes, first quiet, then
// while 8 clients (each from its own loopback address) send wrong passwords as fast as the
// answers come. Prints the lateness median and maximum of both phases, the checks run and
// refused, and whether the log shows a port reset.
// Usage: bench_password_flood [flood seconds, default 60]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/form1_rig.h"
#include "tests/app/loopback_http.h"
#include "vkt/app/console.h"

namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::duration<double, std::milli>;

struct Lateness {
  double median = 0, max = 0;
  size_t ticks = 0;
};

Lateness Summary(std::vector<double> late) {
  Lateness l;
  l.ticks = late.size();
  if (late.empty()) return l;
  std::sort(late.begin(), late.end());
  l.median = late[late.size() / 2];
  l.max = late.back();
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  const int floodSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  vkt::test::FormRig rig("[Main]\nFirstGroup=1\nGroupsCount=1\nGroup1=3\nIloscPortLCD=2\nLanguage=pol\n");
  rig.Start();
  vkt::TConsole console(*rig.form);
  bool started = false;
  rig.On([&] {
    started = console.Start(0);
    rig.form->Konfiguracja().SetServicePassword("Sekret1");
  });
  if (!started) return 1;
  const int port = console.Server()->Port();
  const std::map<std::string, std::string> auth = {{"X-VKT-Token", console.Server()->Token()},
                                                   {"Content-Type", "application/json"}};
  vkt::Send("127.0.0.1", port, "POST", "/api/command", auth, R"({"cmd":"SpeedButton1"})");

  // The probe: a 300 ms timer on the main loop, its lateness per tick.
  std::mutex lock;
  std::vector<double> late;
  auto last = std::chrono::steady_clock::now();
  int probe = 0;
  rig.On([&] {
    last = std::chrono::steady_clock::now();
    probe = rig.form->Loop().AddTimer(300ms, [&] {
      const auto now = std::chrono::steady_clock::now();
      std::lock_guard g(lock);
      late.push_back(std::max(0.0, Ms(now - last - 300ms).count()));
      last = now;
    });
  });
  const auto phase = [&] {
    std::lock_guard g(lock);
    std::vector<double> taken;
    taken.swap(late);
    return Summary(taken);
  };

  std::this_thread::sleep_for(10s);
  const Lateness quiet = phase();

  std::atomic<long> checked = 0, refused = 0, failed = 0;
  std::vector<std::thread> guessers;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(floodSeconds);
  for (int g = 0; g < 8; ++g)
    guessers.emplace_back([&, g] {
      const std::string from = "127.0.0." + std::to_string(2 + g);
      for (long n = 0; std::chrono::steady_clock::now() < end; ++n) {
        const vkt::Reply r = vkt::Send(from, port, "POST", "/api/command", auth,
                                       R"({"cmd":"password","entry":"zgaduje)" + std::to_string(n) + "\"}");
        const auto answer = nlohmann::json::parse(r.body, nullptr, false);
        if (r.status != 200 || !answer.is_object()) ++failed;
        else if (answer.value("error", "") == "wait") ++refused;
        else ++checked;
      }
    });
  for (auto& t : guessers) t.join();
  const Lateness flood = phase();
  rig.On([&] { rig.form->Loop().RemoveTimer(probe); });

  bool reset = false;
  rig.On([&] {
    for (const std::string& line : rig.form->LogLists().ListBoxLogMonitorVKT.Lines())
      reset |= line.find("Reset COMM") != std::string::npos || line.find(rig.Text(69)) != std::string::npos;
  });
  std::printf("main-loop tick lateness, quiet 10 s: median %.2f ms, max %.2f ms (%zu ticks)\n", quiet.median, quiet.max,
              quiet.ticks);
  std::printf("main-loop tick lateness, 8 guessers %d s: median %.2f ms, max %.2f ms (%zu ticks)\n", floodSeconds,
              flood.median, flood.max, flood.ticks);
  std::printf("guesses checked %ld, refused without a check %ld, failed requests %ld; port reset or clock jump: %s\n",
              checked.load(), refused.load(), failed.load(), reset ? "yes" : "no");
  console.Stop();
  return reset ? 2 : 0;
}
