// The vehicles' history on a real SQLite file: what the sink takes comes back through the
// reads, visits close when the vehicle leaves, old rows go after the kept days, the writer
// batches, and a damaged file is moved aside and started anew with one log line.
#include "vkt/depot/history_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "tests/core/temp_folder.h"

namespace vkt {
namespace {

using namespace std::chrono_literals;

class HistoryStoreTest : public ::testing::Test {
 protected:
  HistoryStore::Options Options(int days = 400) {
    HistoryStore::Options o;
    o.file = folder.path() / "Data" / "history.sqlite";
    o.days = days;
    o.clock = &clock;
    o.log = [this](const std::string& line) {
      std::lock_guard lock(logLock);
      log.push_back(line);
    };
    o.batchWait = 20ms;
    return o;
  }
  static std::variant<std::nullptr_t, int64_t, std::string> Column(const HistoryRow& row, const std::string& name) {
    for (const auto& [n, v] : row.columns)
      if (n == name) return v;
    return nullptr;
  }

  TempFolder folder;
  ManualClock clock{ManualClock::LocalMoment(2024, 5, 6, 10, 0, 0)};
  std::mutex logLock;
  std::vector<std::string> log;
  const HistoryVehicle bus{3, 7, 1207};
};

TEST_F(HistoryStoreTest, RecordsComeBackNewestFirstByVehicleAndByPort) {
  HistoryStore store(Options());
  store.Start();
  const auto t0 = clock.Now();
  store.Visit(bus, 2, true, t0);
  store.Transfer(bus, 2, 4, "CL240501.011", 4096, 1500, true, 3, t0 + 10s);
  store.Download(bus, 2, 0, 20000, true, "/E0601207R.r00", t0 + 20s);
  store.Fault(bus, 2, "blocked", t0 + 30s);
  store.Visit(bus, 2, false, t0 + 40s);
  store.Visit({4, 1, 99}, 5, true, t0 + 50s);
  ASSERT_TRUE(store.Flush(5s));

  const auto rows = store.OfVehicle(3, 7, 0, 100);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].table, "fault");
  EXPECT_EQ(rows[1].table, "download");
  EXPECT_EQ(std::get<std::string>(Column(rows[1], "archive")), "/E0601207R.r00");
  EXPECT_EQ(rows[2].table, "transfer");
  EXPECT_EQ(std::get<int64_t>(Column(rows[2], "retries")), 3);
  EXPECT_EQ(rows[3].table, "visit");
  const int64_t from = std::chrono::duration_cast<std::chrono::seconds>(t0.time_since_epoch()).count();
  EXPECT_EQ(std::get<int64_t>(Column(rows[3], "at")), from);
  EXPECT_EQ(std::get<int64_t>(Column(rows[3], "until")), from + 40) << "the visit closes when the bus leaves";

  EXPECT_EQ(store.OfPort(5, 0, 100).size(), 1u);
  EXPECT_EQ(store.OfVehicle(3, 7, from + 15, 100).size(), 2u) << "before: the older page";
  EXPECT_EQ(store.OfVehicle(3, 7, 0, 2).size(), 2u) << "limit over all tables";
  // The newest fault, even when newer rows of other tables come first.
  store.Fault(bus, 2, "timeout", t0 + 35s);
  store.Visit(bus, 3, true, t0 + 60s);
  ASSERT_TRUE(store.Flush(5s));
  const auto fault = store.LastFault(3, 7);
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->table, "fault");
  EXPECT_EQ(std::get<std::string>(Column(*fault, "what")), "timeout");
  EXPECT_FALSE(store.LastFault(4, 1)) << "a vehicle without faults";
  EXPECT_EQ(store.Written(), 8u);
  EXPECT_TRUE(log.empty());
}

// With nothing queued the writer sleeps on the queue rather than on its batch wait: records that
// come after a quiet spell, one at a time and in a burst, are stored all the same.
TEST_F(HistoryStoreTest, RecordsAfterAQuietSpellAreStoredAsBefore) {
  HistoryStore store(Options());
  store.Start();
  const auto t0 = clock.Now();
  for (const int records : {1, 600}) {
    std::this_thread::sleep_for(100ms);  // five batch waits with nothing to write
    for (int i = 0; i < records; ++i) store.Fault(bus, 2, "quiet " + std::to_string(i), t0 + std::chrono::seconds(i));
    ASSERT_TRUE(store.Flush(5s)) << records;
  }
  EXPECT_EQ(store.OfPort(2, 0, 1000).size(), 601u);
}

TEST_F(HistoryStoreTest, RowsOlderThanTheKeptDaysGo) {
  HistoryStore store(Options(30));
  store.Start();
  store.Fault(bus, 1, "old", clock.Now() - std::chrono::hours(24 * 31));
  store.Fault(bus, 1, "recent", clock.Now() - std::chrono::hours(24 * 29));
  store.Visit(bus, 1, true, clock.Now() - std::chrono::hours(24 * 40));  // still in range: kept
  ASSERT_TRUE(store.Flush(5s));
  store.PruneNow();
  ASSERT_TRUE(store.Flush(5s));
  // The prune runs in the writer's next pass.
  for (int i = 0; i < 100 && store.OfVehicle(3, 7, 0, 100).size() != 2; ++i) std::this_thread::sleep_for(20ms);
  const auto rows = store.OfVehicle(3, 7, 0, 100);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::get<std::string>(Column(rows[0], "what")), "recent");
  EXPECT_EQ(rows[1].table, "visit");
}

TEST_F(HistoryStoreTest, ADamagedFileIsMovedAsideAndStartedAnewWithOneLine) {
  std::filesystem::create_directories(folder.path() / "Data");
  std::ofstream(folder.path() / "Data" / "history.sqlite") << std::string(8192, 'x');
  HistoryStore store(Options());
  store.Start();
  store.Fault(bus, 1, "after", clock.Now());
  ASSERT_TRUE(store.Flush(5s));
  EXPECT_EQ(store.OfVehicle(3, 7, 0, 10).size(), 1u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("history.sqlite"), std::string::npos) << log[0];
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder.path() / "Data"))
    aside += e.path().filename().string().starts_with("history.sqlite.damaged-");
  EXPECT_EQ(aside, 1);
}

TEST_F(HistoryStoreTest, AFullQueueDropsAndCountsInsteadOfWaiting) {
  HistoryStore::Options o = Options();
  o.queueLimit = 10;
  HistoryStore store(std::move(o));  // not started: nothing drains the queue
  for (int i = 0; i < 25; ++i) store.Fault(bus, 1, "x", clock.Now());
  EXPECT_EQ(store.Queued(), 10u);
  EXPECT_EQ(store.Dropped(), 15u);
  store.Start();
  ASSERT_TRUE(store.Flush(5s));
  EXPECT_EQ(store.Written(), 10u);
}

}  // namespace
}  // namespace vkt
