// The master's own cost: one iteration over eight ports (two time-sharing pairs, a transfer under
// location questioning), and the pace the loop keeps on its thread against its 10 ms target.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/link/fake_port.h"
#include "vkt/core/event_log.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/link/mastertrans.h"

namespace {

using vkt::testing::FakePort;
using vkt::testing::StepClock;

// Ports 1 and 2 name each other in DivTimePort, as do ports 3 and 4, which sets up the two
// time-sharing pairs; all eight fake ports share one step clock.
struct Depot {
  Depot() : config("/nonexistent/vkt.ini", "2.0.0.1") {
    config.ServeLocationQuestion = true;
    config.LocationQuestionStepTime = 3000;
    config.DivTimePort[0] = {"2"};
    config.DivTimePort[1] = {"1"};
    config.DivTimePort[2] = {"4"};
    config.DivTimePort[3] = {"3"};
    for (int i = 0; i < 8; ++i) ports[i] = std::make_unique<FakePort>(i, clock);
  }
  StepClock clock;
  vkt::TKonfiguracja config;
  vkt::TEventLog log;
  std::array<std::unique_ptr<FakePort>, 8> ports;
};

void BM_Iteration(benchmark::State& state) {
  Depot d;
  // The master gets the fake ports as unowned pointers and reads time from the step clock, so
  // iterations run back to back without real waiting.
  vkt::TMasterTrans master(d.config, d.log, [&](int i) { return vkt::Unowned(d.ports[i].get()); }, [&] { return d.clock.Now(); });
  master.BuildLists();
  // The transfer on the first port is started before the loop, so every measured iteration runs it
  // alongside location questioning.
  d.ports[0]->StartTransfer();
  for (auto _ : state) {
    master.RunIteration();
    // Simulated time moves one pace step per iteration and each port then steps, so the fakes see
    // time advance as they would on the real loop.
    d.clock.ms += vkt::TMasterTrans::kPaceMs;
    for (auto& p : d.ports) p->Step();
  }
}
BENCHMARK(BM_Iteration);

void BM_Pace(benchmark::State& state) {
  Depot d;
  for (auto _ : state) {
    // No clock function is given here, unlike BM_Iteration, and the master runs on its own thread
    // between Start and Stop.
    vkt::TMasterTrans master(d.config, d.log, [&](int i) { return vkt::Unowned(d.ports[i].get()); });
    const auto start = std::chrono::steady_clock::now();
    master.Start();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    master.Stop();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Elapsed time, including Stop, is divided by the iterations the master counted; for example
    // 2,000 ms over 200 iterations gives 10 ms, the target pace.
    state.counters["ms_per_iteration"] = ms / static_cast<double>(master.Iteration());
  }
}
BENCHMARK(BM_Pace)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
