// The event log under load: eight producer threads queue entries as fast as they can while the
// writer empties the queue every 50 ms into the lists and a day log file, for five seconds.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "vkt/core/event_log.h"

int main() {
  using Clock = std::chrono::steady_clock;
  constexpr int kProducers = 8;
  constexpr auto kDuration = std::chrono::seconds(5);
  constexpr auto kTick = std::chrono::milliseconds(50);

  std::string pattern = (std::filesystem::temp_directory_path() / "vkt-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const std::filesystem::path folder = pattern;
  // The benchmark runs inside the temporary folder so relative paths land there. It leaves the
  // folder again before removing it.
  std::filesystem::current_path(folder);

  vkt::TEventLog log;
  log.SetCurrentMoment(std::chrono::system_clock::now());
  if (!log.OpenDayFile(vkt::DayFileReason::kStartUp, false, {})) return 1;
  log.WritePending();
  // The change count after the start-up write is the baseline, so start-up entries do not count as
  // written.
  const uint64_t before = log.Lists().ListBoxLogMonitorVKT.Changes();

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> queued{0}, dropped{0};
  std::vector<std::jthread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      uint64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        // A negative slot means the queue refused the entry, which is counted as dropped; p % 8 +
        // 1 spreads producers over values 1 to 8.
        const int slot = log.Queue(fmt::format("producer {} entry {} with a text of ordinary length", p, n++),
                                   vkt::log_kind::kEvent, p % 8 + 1, true);
        (slot >= 0 ? queued : dropped).fetch_add(1, std::memory_order_relaxed);
      }
    });

  std::vector<double> runs;
  const auto start = Clock::now();
  auto next = start + kTick;
  while (Clock::now() - start < kDuration) {
    // Sleeping to an absolute deadline that advances by 50 ms keeps slow writer runs from drifting
    // the schedule.
    std::this_thread::sleep_until(next);
    next += kTick;
    const auto t0 = Clock::now();
    log.WritePending();
    runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  stop = true;
  // Clearing the jthreads joins them, so no producer is still queueing during the final write.
  producers.clear();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Flushes entries queued after the last timed tick so they are included in the written count.
  log.WritePending();
  const uint64_t written = log.Lists().ListBoxLogMonitorVKT.Changes() - before;

  std::sort(runs.begin(), runs.end());
  fmt::print("producers {}  duration {:.2f} s  writer runs {}\n", kProducers, seconds, runs.size());
  fmt::print("queued  {:>10.0f} /s\nwritten {:>10.0f} /s\ndropped {:>10.0f} /s\n", queued / seconds,
             written / seconds, dropped / seconds);
  // The runs are sorted, so the middle element is the median and the last is the worst; five
  // seconds at 50 ms gives about 100 runs.
  fmt::print("writer run: median {:.2f} ms  max {:.2f} ms\n", runs[runs.size() / 2], runs.back());
  fmt::print("day file {} bytes\n", std::filesystem::file_size(log.DayFilePath()));
  log.CloseDayFile();
  std::filesystem::current_path("/");
  std::filesystem::remove_all(folder);
  return 0;
}
