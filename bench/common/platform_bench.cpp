// The platform pieces on the server's hot paths: a worker's Synchronize round trip to the main
// loop (panel texts, file-set scans), the main loop's timer lateness, and a folder scan with a
// mask as the new-file watcher and the synchroniser do it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/find.h"
#include "common/main_loop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct LoopThread {
  vkt::MainLoop loop;
  std::thread thread{[this] { loop.Run(); }};
  ~LoopThread() {
    loop.Quit();
    thread.join();
  }
};

// Round trip of one Synchronize with `threads` workers calling at once.
void BM_Synchronize(benchmark::State& state) {
  static LoopThread* shared = nullptr;
  if (state.thread_index() == 0) shared = new LoopThread;
  std::atomic<long> sink{0};
  for (auto _ : state) shared->loop.Synchronize([&] { sink.fetch_add(1, std::memory_order_relaxed); });
  if (state.thread_index() == 0) {
    delete shared;
    shared = nullptr;
  }
}
BENCHMARK(BM_Synchronize)->Threads(1)->Threads(8)->UseRealTime();

// How late a 30 ms timer fires (the port panel refresh), while a 50 ms timer also runs.
void BM_TimerLateness(benchmark::State& state) {
  for (auto _ : state) {
    vkt::MainLoop loop;
    const auto start = std::chrono::steady_clock::now();
    std::vector<double> late_ms;
    int ticks = 0;
    loop.AddTimer(50ms, [] {});
    loop.AddTimer(30ms, [&] {
      const auto due = start + 30ms * ++ticks;
      late_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - due).count());
      if (ticks == 20) loop.Quit();
    });
    loop.Run();
    double worst = 0, sum = 0;
    for (double l : late_ms) {
      worst = std::max(worst, l);
      sum += l;
    }
    state.counters["mean_late_ms"] = sum / static_cast<double>(late_ms.size());
    state.counters["worst_late_ms"] = worst;
  }
}
BENCHMARK(BM_TimerLateness)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// FindFiles over a tree of 10 folders x 1000 files, matching a tenth of them.
void BM_FindFiles(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / "bench_find_tree";
  fs::remove_all(root);
  for (int d = 0; d < 10; ++d) {
    fs::create_directories(root / ("GR" + std::to_string(d)));
    for (int f = 0; f < 1000; ++f)
      std::ofstream(root / ("GR" + std::to_string(d)) / ("RJ" + std::to_string(100000 + f) + (f % 10 ? ".BIN" : ".R01")));
  }
  std::vector<std::string> list;
  for (auto _ : state) {
    vkt::FindFiles(root.string(), "*.r??", list, true, -1);
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["found"] = static_cast<double>(list.size());
  state.SetItemsProcessed(state.iterations() * 10000);
  fs::remove_all(root);
}
BENCHMARK(BM_FindFiles)->Unit(benchmark::kMillisecond);

void BM_MatchesMask(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vkt::MatchesMask("RJ123456.AB1", "RJ??????.??1"));
}
BENCHMARK(BM_MatchesMask);

}  // namespace

BENCHMARK_MAIN();
