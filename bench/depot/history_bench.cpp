// The vehicles' history store: how many records a second its one writer stores, what handing a
// record over costs the eight transmission threads (none may wait for the disk), and the size
// of the database after a simulated year of a 500-bus depot.
// Usage: history_bench [days to simulate, default 365]. The database goes under $BENCH_DIR or
// the temp folder and is removed afterwards.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "vkt/depot/history_store.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kThreads = 8;
constexpr int kPerThread = 25000;
constexpr int kBuses = 500;

uintmax_t SizeOf(const fs::path& file) {
  uintmax_t n = 0;
  std::error_code ec;
  for (const char* part : {"", "-wal", "-shm"}) {
    const auto s = fs::file_size(file.string() + part, ec);
    if (!ec) n += s;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int days = argc > 1 ? std::max(1, std::atoi(argv[1])) : 365;
  const char* base = std::getenv("BENCH_DIR");
  std::string pattern = ((base ? fs::path(base) : fs::temp_directory_path()) / "vkt-history-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path folder = pattern;

  // ---- writes per second and the hand-over cost on eight threads
  {
    vkt::HistoryStore::Options o;
    o.file = folder / "rate.sqlite";
    o.queueLimit = kThreads * kPerThread;
    vkt::HistoryStore store(o);
    store.Start();
    std::vector<std::vector<double>> ns(kThreads);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        const auto now = std::chrono::system_clock::now();
        ns[t].reserve(kPerThread);
        for (int i = 0; i < kPerThread; ++i) {
          const auto a = std::chrono::steady_clock::now();
          store.Transfer({1 + i % 32, 1 + i % 255, i}, t + 1, i % 12, "RJ240501.021", 40000, 9000, true, i % 3, now);
          ns[t].push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - a).count());
        }
      });
    for (auto& t : threads) t.join();
    const double handed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    store.Flush(600s);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::vector<double> all;
    for (auto& v : ns) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    std::printf("history store, %d threads x %d records\n", kThreads, kPerThread);
    std::printf("  writer:    %.0f records/s stored (%llu written, %llu dropped)\n", static_cast<double>(store.Written()) / wall,
                static_cast<unsigned long long>(store.Written()), static_cast<unsigned long long>(store.Dropped()));
    std::printf("  hand-over: p50 %.0f ns, p99 %.0f ns, max %.0f us (all handed over in %.2f s)\n", all[all.size() / 2],
                all[all.size() * 99 / 100], all.back() / 1000, handed);
  }

  // ---- a year of a 500-bus depot: per bus and day two visits, three transfers, two downloads
  // and a fault every tenth day.
  {
    vkt::HistoryStore::Options o;
    o.file = folder / "year.sqlite";
    o.days = 400;
    o.queueLimit = 1'000'000;
    vkt::HistoryStore store(o);
    store.Start();
    const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * days);
    const auto t0 = std::chrono::steady_clock::now();
    for (int d = 0; d < days; ++d) {
      const auto day = start + std::chrono::hours(24 * d);
      for (int b = 0; b < kBuses; ++b) {
        const vkt::HistoryVehicle v{1 + b / 255, 1 + b % 255, 1000 + b};
        const int port = 1 + b % 8;
        for (int visit = 0; visit < 2; ++visit) {
          const auto in = day + std::chrono::hours(5 + 12 * visit) + std::chrono::seconds(b * 7);
          store.Visit(v, port, true, in);
          if (visit == 0) {
            store.Transfer(v, port, 0, "RJ240501.021", 180000, 95000, true, 2, in + 60s);
            store.Transfer(v, port, 4, "CL240501.011", 24000, 12000, true, 0, in + 180s);
            store.Transfer(v, port, 5, "RK240501.011", 64000, 30000, b % 50 != 0, 5, in + 240s);
          }
          store.Download(v, port, 0, 22000, true, "/E1501234R.r00", in + 300s);
          if (b % 10 == d % 10 && visit == 1) store.Fault(v, port, "blocked", in + 320s);
          store.Visit(v, port, false, in + 1800s);
        }
      }
      if (store.Queued() > 500'000) store.Flush(600s);
    }
    store.Flush(3600s);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    store.Stop();
    std::printf("a year of %d buses (%d days): %llu records in %.1f s, database %.1f MB\n", kBuses, days,
                static_cast<unsigned long long>(store.Written()), wall, static_cast<double>(SizeOf(o.file)) / 1e6);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
