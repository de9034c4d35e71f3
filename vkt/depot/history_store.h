// The vehicles' history in an embedded SQLite database (Data/history.sqlite, WAL): visits,
// transfers, downloads and faults. The transmission threads and the register hand records to a
// queue and go on; one writer thread stores them in batched transactions and drops records older
// than the kept days once a day. A database that cannot be opened or turns out damaged is moved
// aside and started anew, with one log line; the server never stops for it.
// Start, Stop: the owner's thread. The HistorySink calls and the reads: any thread (reads use
// a connection of their own, which WAL lets read while the writer writes).
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "vkt/fleet/history_sink.h"

namespace vkt {

// One stored row as the readers get it: its table and its columns by name.
struct HistoryRow {
  std::string table;  // "visit", "transfer", "download", "fault"
  std::vector<std::pair<std::string, std::variant<std::nullptr_t, int64_t, std::string>>> columns;
};

class HistoryStore final : public HistorySink {
 public:
  struct Options {
    std::filesystem::path file;                  // Data/history.sqlite
    int days = 400;                              // [History] Days
    const Clock* clock = &SystemClock::Instance();
    std::function<void(const std::string&)> log; // one line for a database started anew
    size_t queueLimit = 100000;                  // records beyond it are dropped and counted
    std::chrono::milliseconds batchWait{500};    // how long the writer gathers a batch
  };

  explicit HistoryStore(Options options);
  ~HistoryStore() override;
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  void Start();
  // Writes what is queued, then ends the writer.
  void Stop();

  // ---- HistorySink (any thread, never waits for the disk)
  void Visit(const HistoryVehicle& v, int port, bool entered, TimePoint at) override;
  void Transfer(const HistoryVehicle& v, int port, int kind, const std::string& file, uint64_t bytes,
                int64_t durationMs, bool ok, int retries, TimePoint at) override;
  void Download(const HistoryVehicle& v, int port, int kind, uint64_t bytes, bool ok,
                const std::string& archiveName, TimePoint at) override;
  void Fault(const HistoryVehicle& v, int port, const std::string& what, TimePoint at) override;

  // ---- reads, newest first, at most limit rows over all tables; before: only rows older than
  // this moment (seconds since the epoch, 0: from now).
  std::vector<HistoryRow> OfVehicle(int group, int address, int64_t before, int limit);
  std::vector<HistoryRow> OfPort(int port, int64_t before, int limit);
  // The vehicle's newest fault, if it has one.
  std::optional<HistoryRow> LastFault(int group, int address);

  // Has the writer store everything queued so far; false when it did not within limit.
  bool Flush(std::chrono::milliseconds limit);
  // Drops records older than the kept days now (the writer does it once a day by itself).
  void PruneNow();

  uint64_t Written() const { return written_.load(std::memory_order_relaxed); }
  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
  uint64_t Queued() const;

 private:
  struct Record {
    enum Type { kVisitIn, kVisitOut, kTransfer, kDownload, kFault } type = kFault;
    HistoryVehicle v;
    int port = 0;
    int kind = 0;
    int64_t at = 0;  // seconds since the epoch
    int64_t bytes = 0;
    int64_t durationMs = 0;
    bool ok = false;
    int retries = 0;
    std::string text;  // file, archive name or fault
  };

  static Record Make(Record::Type type, const HistoryVehicle& v, int port, TimePoint at);
  void Push(Record r);
  void Run(std::stop_token stop);
  bool Open();
  void StartAnew(const std::string& why);
  bool WriteBatch(const std::deque<Record>& batch);
  bool Prune(int64_t now);
  bool Exec(const char* sql);
  // only: one table, or nullptr for all.
  std::vector<HistoryRow> Read(const std::string& where, const std::vector<int64_t>& args, int64_t before, int limit,
                               const char* only = nullptr);

  Options options_;
  sqlite3* db_ = nullptr;  // the writer's
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable flushed_;
  std::deque<Record> queue_;
  uint64_t pushed_ = 0;     // records queued so far (under mutex_)
  uint64_t stored_ = 0;     // records the writer has taken and stored (under mutex_)
  bool pruneRequest_ = false;
  std::atomic<uint64_t> written_{0}, dropped_{0};
  int64_t lastPrune_ = 0;
  std::mutex readLock_;
  sqlite3* reader_ = nullptr;
  std::jthread thread_;
};

}  // namespace vkt
