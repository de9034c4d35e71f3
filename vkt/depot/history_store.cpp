/*
 * Stores vehicle history in SQLite through one writer thread fed by a mutex-guarded queue. Visit,
 * Transfer, Download and Fault build a Record with Make and hand it to Push, which drops and
 * counts it when the queue is full. Run swaps the whole queue into a batch, writes it in one
 * transaction with WriteBatch, prunes old rows when due, then advances stored_ and wakes Flush
 * callers. A database that Open cannot open, or that Exec or WriteBatch reports as corrupt or not
 * a database, goes through StartAnew. Reads use a second, read-only connection under readLock_ and
 * merge the four tables newest first.
 */
#include "vkt/depot/history_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "common/text.h"

namespace vkt {
namespace {

// Visit rows start with until NULL and get it from a later visit-out. The (grp, address, at) and
// (port, at) indexes serve the vehicle and port filters that Read orders by at.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS visit(grp INTEGER, address INTEGER, number INTEGER, port INTEGER, at INTEGER, until INTEGER);
CREATE INDEX IF NOT EXISTS visit_vehicle ON visit(grp, address, at);
CREATE INDEX IF NOT EXISTS visit_port ON visit(port, at);
CREATE TABLE IF NOT EXISTS transfer(grp INTEGER, address INTEGER, number INTEGER, port INTEGER, at INTEGER,
  kind INTEGER, file TEXT, bytes INTEGER, duration_ms INTEGER, ok INTEGER, retries INTEGER);
CREATE INDEX IF NOT EXISTS transfer_vehicle ON transfer(grp, address, at);
CREATE INDEX IF NOT EXISTS transfer_port ON transfer(port, at);
CREATE TABLE IF NOT EXISTS download(grp INTEGER, address INTEGER, number INTEGER, port INTEGER, at INTEGER,
  kind INTEGER, bytes INTEGER, ok INTEGER, archive TEXT);
CREATE INDEX IF NOT EXISTS download_vehicle ON download(grp, address, at);
CREATE INDEX IF NOT EXISTS download_port ON download(port, at);
CREATE TABLE IF NOT EXISTS fault(grp INTEGER, address INTEGER, number INTEGER, port INTEGER, at INTEGER, what TEXT);
CREATE INDEX IF NOT EXISTS fault_vehicle ON fault(grp, address, at);
CREATE INDEX IF NOT EXISTS fault_port ON fault(port, at);
)";

// Prune and Read walk the tables in this order, and Read's stable sort keeps it for rows with
// equal at.
constexpr const char* kTables[] = {"visit", "transfer", "download", "fault"};

// Only these two codes lead to starting anew; busy, full-disk or other errors just fail the
// current batch.
bool Damaged(int code) { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; }

// A prepared statement that finalizes itself.
class Statement {
 public:
  // On a failed prepare s_ stays null, and finalizing a null statement is a no-op in SQLite.
  Statement(sqlite3* db, const char* sql) { code_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return code_ == SQLITE_OK; }
  int Code() const { return code_; }
  sqlite3_stmt* get() const { return s_; }
  void Bind(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
  // SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive the bind.
  void Bind(int i, const std::string& v) { sqlite3_bind_text(s_, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
  // Reset and clearing the bindings after each step let WriteBatch reuse one prepared statement
  // for every record of its type. An insert or update that succeeds returns SQLITE_DONE.
  int Run() {
    code_ = sqlite3_step(s_);
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    return code_;
  }

 private:
  sqlite3_stmt* s_ = nullptr;
  int code_ = SQLITE_OK;
};

// Whole seconds since the clock's epoch, truncated toward zero.
int64_t Seconds(HistorySink::TimePoint t) { return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count(); }

}  // namespace

HistoryStore::HistoryStore(Options options) : options_(std::move(options)) {}

HistoryStore::~HistoryStore() { Stop(); }

void HistoryStore::Start() {
  // A second Start while the writer runs does nothing.
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void HistoryStore::Stop() {
  if (thread_.joinable()) {
    // Requesting the stop and notifying ends Run's stop-aware waits at once; Run still drains the
    // queue before it returns, so join waits for the last batches.
    thread_.request_stop();
    wake_.notify_all();
    thread_.join();
  }
  // The reader is closed under readLock_ so no Read is using it at that moment.
  std::lock_guard lock(readLock_);
  if (reader_) sqlite3_close(reader_);
  reader_ = nullptr;
}

void HistoryStore::Push(Record r) {
  {
    std::lock_guard lock(mutex_);
    // A full queue drops the new record rather than making the producer wait.
    if (queue_.size() >= options_.queueLimit) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    queue_.push_back(std::move(r));
    // pushed_ counts only accepted records, so Flush never waits for dropped ones.
    ++pushed_;
  }
  // Notified after the lock is released, so the woken writer can take mutex_ at once.
  wake_.notify_one();
}

HistoryStore::Record HistoryStore::Make(Record::Type type, const HistoryVehicle& v, int port, TimePoint at) {
  Record r;
  r.type = type;
  r.v = v;
  r.port = port;
  r.at = Seconds(at);
  return r;
}

void HistoryStore::Visit(const HistoryVehicle& v, int port, bool entered, TimePoint at) {
  // An entry inserts a new visit; an exit only closes the vehicle's open visit at that port.
  Push(Make(entered ? Record::kVisitIn : Record::kVisitOut, v, port, at));
}

void HistoryStore::Transfer(const HistoryVehicle& v, int port, int kind, const std::string& file, uint64_t bytes,
                            int64_t durationMs, bool ok, int retries, TimePoint at) {
  Record r = Make(Record::kTransfer, v, port, at);
  r.kind = kind;
  // SQLite integers are signed 64-bit, so the byte count is stored as int64_t.
  r.bytes = static_cast<int64_t>(bytes);
  r.durationMs = durationMs;
  r.ok = ok;
  r.retries = retries;
  r.text = file;
  Push(std::move(r));
}

void HistoryStore::Download(const HistoryVehicle& v, int port, int kind, uint64_t bytes, bool ok,
                            const std::string& archiveName, TimePoint at) {
  Record r = Make(Record::kDownload, v, port, at);
  r.kind = kind;
  r.bytes = static_cast<int64_t>(bytes);
  r.ok = ok;
  r.text = archiveName;
  Push(std::move(r));
}

void HistoryStore::Fault(const HistoryVehicle& v, int port, const std::string& what, TimePoint at) {
  Record r = Make(Record::kFault, v, port, at);
  r.text = what;
  Push(std::move(r));
}

uint64_t HistoryStore::Queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// The target is the push count at the moment of the call: with pushed_ 10 and stored_ 7, it waits
// until the writer has handled three more records. stored_ also counts records whose write failed,
// so true means handled, not necessarily written.
bool HistoryStore::Flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const uint64_t target = pushed_;
  wake_.notify_one();
  return flushed_.wait_for(lock, limit, [&] { return stored_ >= target; });
}

void HistoryStore::PruneNow() {
  {
    std::lock_guard lock(mutex_);
    // Only a flag: the writer prunes on its next round.
    pruneRequest_ = true;
  }
  wake_.notify_one();
}

bool HistoryStore::Exec(const char* sql) {
  const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  // A damaged database is replaced at once; the caller still sees false for this statement.
  if (Damaged(code)) StartAnew(sqlite3_errstr(code));
  return code == SQLITE_OK;
}

// db_ is opened with NOMUTEX because only the writer thread uses it. Open checks that WAL can be
// set, that quick_check reports "ok", and that synchronous and the schema apply; any failure
// closes the handle and returns false with db_ null.
bool HistoryStore::Open() {
  std::error_code ec;
  std::filesystem::create_directories(options_.file.parent_path(), ec);
  if (sqlite3_open_v2(options_.file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can leave a handle even when it fails, so it is closed here.
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  sqlite3_busy_timeout(db_, 2000);
  std::string check;
  // Called once per result row; check keeps the first column of the last row, which is "ok" only
  // for a clean database.
  const auto takeText = [](void* out, int, char** values, char**) {
    if (values[0]) *static_cast<std::string*>(out) = values[0];
    return 0;
  };
  if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db_, "PRAGMA quick_check", takeText, &check, nullptr) != SQLITE_OK || check != "ok" ||
      sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  return true;
}

// Both connections are closed first so the files can be renamed. The file and its -wal and -shm
// companions get a ".damaged-YYYYMMDD-HHMMSS" local-time suffix; rename errors such as an absent
// -wal are ignored. If the new Open fails, db_ stays null, and WriteBatch and Prune then return
// false, so later records are lost.
void HistoryStore::StartAnew(const std::string& why) {
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
  {
    std::lock_guard lock(readLock_);
    if (reader_) sqlite3_close(reader_);
    reader_ = nullptr;
  }
  const std::time_t now = std::chrono::system_clock::to_time_t(options_.clock->Now());
  const std::tm t = LocalTime(now);
  const std::string aside = options_.file.string() + fmt::format(".damaged-{:04}{:02}{:02}-{:02}{:02}{:02}", t.tm_year + 1900,
                                                                 t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::error_code ec;
  std::filesystem::rename(options_.file, aside, ec);
  for (const char* part : {"-wal", "-shm"}) std::filesystem::rename(options_.file.string() + part, aside + part, ec);
  const bool opened = Open();
  if (options_.log)
    options_.log("Historia pojazdow: baza " + options_.file.filename().string() + " uszkodzona (" + why + "), przeniesiona do " +
                 std::filesystem::path(aside).filename().string() + (opened ? ", nowa baza zalozona" : ", historia wylaczona"));
}

// The whole batch is one transaction, with all five statements prepared up front; any prepare
// failure rolls back before a record is bound.
bool HistoryStore::WriteBatch(const std::deque<Record>& batch) {
  if (!db_) return false;
  if (!Exec("BEGIN")) return false;
  Statement visitIn(db_, "INSERT INTO visit(grp,address,number,port,at) VALUES(?,?,?,?,?)");
  // Numbered parameters let the update take the same five binds as the insert; number goes to ?3,
  // which it does not use. Only the newest open visit of that vehicle at that port is closed; with
  // none, nothing changes and the step still returns SQLITE_DONE.
  Statement visitOut(db_,
                     "UPDATE visit SET until=?5 WHERE rowid=(SELECT rowid FROM visit WHERE grp=?1 AND address=?2 "
                     "AND port=?4 AND until IS NULL ORDER BY at DESC LIMIT 1)");
  Statement transfer(db_,
                     "INSERT INTO transfer(grp,address,number,port,at,kind,file,bytes,duration_ms,ok,retries) "
                     "VALUES(?,?,?,?,?,?,?,?,?,?,?)");
  Statement download(db_, "INSERT INTO download(grp,address,number,port,at,kind,bytes,ok,archive) VALUES(?,?,?,?,?,?,?,?,?)");
  Statement fault(db_, "INSERT INTO fault(grp,address,number,port,at,what) VALUES(?,?,?,?,?,?)");
  for (Statement* s : {&visitIn, &visitOut, &transfer, &download, &fault}) {
    if (!s->Ok()) {
      const int code = s->Code();
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      if (Damaged(code)) StartAnew(sqlite3_errstr(code));
      return false;
    }
  }
  int code = SQLITE_DONE;
  for (const Record& r : batch) {
    // Any type not matched earlier falls through to the fault statement.
    Statement* s = r.type == Record::kVisitIn    ? &visitIn
                   : r.type == Record::kVisitOut ? &visitOut
                   : r.type == Record::kTransfer ? &transfer
                   : r.type == Record::kDownload ? &download
                                                 : &fault;
    s->Bind(1, r.v.group);
    s->Bind(2, r.v.address);
    s->Bind(3, r.v.number);
    s->Bind(4, r.port);
    s->Bind(5, r.at);
    if (r.type == Record::kTransfer) {
      s->Bind(6, r.kind);
      s->Bind(7, r.text);
      s->Bind(8, r.bytes);
      s->Bind(9, r.durationMs);
      s->Bind(10, r.ok);
      s->Bind(11, r.retries);
    } else if (r.type == Record::kDownload) {
      s->Bind(6, r.kind);
      s->Bind(7, r.bytes);
      s->Bind(8, r.ok);
      s->Bind(9, r.text);
    } else if (r.type == Record::kFault) {
      s->Bind(6, r.text);
    }
    code = s->Run();
    // The first failing record ends the loop, and the rollback below undoes the whole batch, so
    // every record of it is lost.
    if (code != SQLITE_DONE) break;
  }
  if (code != SQLITE_DONE) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (Damaged(code)) StartAnew(sqlite3_errstr(code));
    return false;
  }
  if (!Exec("COMMIT")) return false;
  // Counts only committed records, unlike stored_.
  written_.fetch_add(batch.size(), std::memory_order_relaxed);
  return true;
}

bool HistoryStore::Prune(int64_t now) {
  if (!db_) return false;
  // With days 400 the cutoff lies 34,560,000 seconds before now.
  const int64_t cutoff = now - int64_t{options_.days} * 86400;
  for (const char* table : kTables) {
    const std::string sql = fmt::format("DELETE FROM {} WHERE at < {}{}", table, cutoff,
                                        std::string_view(table) == "visit" ? " AND until IS NOT NULL" : "");
    if (!Exec(sql.c_str())) return false;
  }
  // Set only after every table succeeded, so a failed prune is retried on each later round.
  lastPrune_ = now;
  return true;
}

void HistoryStore::Run(std::stop_token stop) {
  // A failed first open also moves the existing file aside and starts a new one.
  if (!Open()) StartAnew("open failed");
  std::deque<Record> batch;
  while (true) {
    bool prune = false;
    {
      std::unique_lock lock(mutex_);
      // With nothing queued the writer sleeps until a record or a prune comes (or the day's prune
      // is due; an hour at most, should the clock jump), instead of waking every batch wait.
      const int64_t sincePrune = Seconds(options_.clock->Now()) - lastPrune_;
      // The wait runs until the day since the last prune is over, between 1 and 3600 seconds.
      // Example: pruned 23.5 hours ago gives 1800 s; at start lastPrune_ is 0, so the wait is 1 s.
      const auto untilPrune = std::chrono::seconds(std::clamp<int64_t>(86400 - sincePrune, 1, 3600));
      wake_.wait_for(lock, stop, untilPrune, [&] { return pruneRequest_ || !queue_.empty(); });
      // A batch gathers for a moment, so one transaction carries many records.
      if (!queue_.empty())
        wake_.wait_for(lock, stop, options_.batchWait, [&] { return pruneRequest_ || queue_.size() >= 512; });
      // batch is empty here (cleared below), so queue_ is left empty.
      batch.swap(queue_);  // the producers never wait for more than this
      prune = pruneRequest_;
      pruneRequest_ = false;
    }
    try {
      if (!batch.empty()) WriteBatch(batch);
      const int64_t now = Seconds(options_.clock->Now());
      // Because lastPrune_ starts at 0, the first round always prunes.
      if (prune || now - lastPrune_ >= 86400) Prune(now);
    } catch (const std::exception&) {
      // A record that cannot be written is lost; the writer goes on.
    }
    {
      std::lock_guard lock(mutex_);
      // stored_ advances even when WriteBatch failed or threw, so Flush never waits for records
      // that are lost.
      stored_ += batch.size();
    }
    flushed_.notify_all();
    batch.clear();
    if (stop.stop_requested()) {
      std::lock_guard lock(mutex_);
      // After a stop the waits return at once, so the loop keeps writing batches until the queue
      // is empty.
      if (queue_.empty()) break;
    }
  }
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

// Each table gives at most limit rows matching where and older than before, and the merged rows
// are cut to limit again. Example: limit 50 over four tables gives up to 200 candidates, of which
// the newest 50 are kept. where is put into the SQL text as given, and its ? placeholders are
// bound from args in order.
std::vector<HistoryRow> HistoryStore::Read(const std::string& where, const std::vector<int64_t>& args, int64_t before,
                                           int limit, const char* only) {
  std::lock_guard lock(readLock_);
  // The read-only connection is opened lazily and reused under readLock_.
  if (!reader_ && sqlite3_open_v2(options_.file.c_str(), &reader_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
                      SQLITE_OK) {
    sqlite3_close(reader_);
    reader_ = nullptr;
    return {};
  }
  sqlite3_busy_timeout(reader_, 1000);
  std::vector<std::pair<int64_t, HistoryRow>> rows;
  for (const char* table : kTables) {
    if (only && std::string_view(only) != table) continue;
    const std::string sql = fmt::format("SELECT * FROM {} WHERE {} AND at < ? ORDER BY at DESC LIMIT ?", table, where);
    Statement s(reader_, sql.c_str());
    // A table whose query fails to prepare is skipped; the other tables still answer.
    if (!s.Ok()) continue;
    int i = 1;
    for (int64_t a : args) s.Bind(i++, a);
    // before of 0 or less means no upper bound.
    s.Bind(i++, before > 0 ? before : INT64_MAX);
    s.Bind(i, limit);
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
      HistoryRow row{table, {}};
      int64_t at = 0;
      for (int c = 0; c < sqlite3_column_count(s.get()); ++c) {
        const std::string name = sqlite3_column_name(s.get(), c);
        const int type = sqlite3_column_type(s.get(), c);
        // NULL and integer columns keep their type; any other value is read as text.
        if (type == SQLITE_NULL) row.columns.emplace_back(name, nullptr);
        else if (type == SQLITE_INTEGER) row.columns.emplace_back(name, static_cast<int64_t>(sqlite3_column_int64(s.get(), c)));
        else row.columns.emplace_back(name, std::string(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), c))));
        // at is taken aside as the merge key.
        if (name == "at") at = sqlite3_column_int64(s.get(), c);
      }
      rows.emplace_back(at, std::move(row));
    }
  }
  // Newest first; rows with equal at keep the table order, then the row order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<HistoryRow> out;
  for (auto& [at, row] : rows) {
    // A limit of 0 or less returns no rows.
    if (static_cast<int>(out.size()) >= limit) break;
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<HistoryRow> HistoryStore::OfVehicle(int group, int address, int64_t before, int limit) {
  return Read("grp = ? AND address = ?", {group, address}, before, limit);
}

std::vector<HistoryRow> HistoryStore::OfPort(int port, int64_t before, int limit) {
  return Read("port = ?", {port}, before, limit);
}

std::optional<HistoryRow> HistoryStore::LastFault(int group, int address) {
  // Only the fault table, one row, with no upper bound on time.
  std::vector<HistoryRow> rows = Read("grp = ? AND address = ?", {group, address}, 0, 1, "fault");
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

}  // namespace vkt
