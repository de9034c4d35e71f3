// Normal turns of the master: the time-sharing lists, the rotation of wake-ups, partners kept
// apart, paused and closed ports, slots whose thread was replaced, the exception guard, and the
// loop on its own thread with its sleep while no port wants anything.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/link/master_fixture.h"

namespace vkt::testing {
namespace {

TEST_F(MasterTest, ListsHoldOpenPortsAndTheirOpenPartnersInListOrder) {
  Divide(1, {"2", "9", "0", "x", " 3", "-1", "8", "3x"});
  Divide(2, {"1"});
  Divide(4, {"5", "1"});
  Divide(8, {"1"});
  Port(5).open = false;
  Port(1).SetWakeRecency(7);
  Port(1).SetTurnRecency(4);

  const auto table = PartnerTable();
  // Each row: 0 when the port has a list, then its partners.
  EXPECT_EQ(table[1], (std::vector<int>{0, 2, 3, 8}));
  EXPECT_EQ(table[2], (std::vector<int>{0, 1}));
  EXPECT_EQ(table[3], (std::vector<int>{0}));
  EXPECT_EQ(table[4], (std::vector<int>{0, 1}));
  EXPECT_TRUE(table[5].empty()) << "a port closed at the start has no list";
  EXPECT_EQ(table[8], (std::vector<int>{0, 1}));
  EXPECT_EQ(Port(1).WakeRecency(), 0);
  EXPECT_EQ(Port(1).TurnRecency(), 0);
}

TEST_F(MasterTest, PartnersNeverServeTogetherWhileOtherIdlePortsAreWokenOnePerIteration) {
  Divide(1, {"2"});
  Divide(2, {"1"});
  const int turns[8] = {20, 20, 12, 15, 9, 17, 11, 14};
  for (int p = 1; p <= 8; ++p) Port(p).turnSteps = turns[p - 1];

  int lastWakeUps = 0;
  int idleSince[9] = {};
  Run(3000, [&](int step) {
    ASSERT_FALSE(Port(1).OnAir() && Port(2).OnAir()) << "step " << step;
    int wakeUps = 0;
    for (int p = 1; p <= 8; ++p) wakeUps += Port(p).normalWakeUps;
    ASSERT_LE(wakeUps - lastWakeUps, 1) << "step " << step;
    lastWakeUps = wakeUps;
    // A port without partners waits at most for the seven others in front of it.
    for (int p = 3; p <= 8; ++p) {
      idleSince[p] = Port(p).IsServing(false) ? 0 : idleSince[p] + 1;
      ASSERT_LE(idleSince[p], 8) << "port " << p << " left idle, step " << step;
    }
  });
  EXPECT_GT(Port(1).normalWakeUps, 60);
  EXPECT_LE(std::abs(Port(1).normalWakeUps - Port(2).normalWakeUps), 1) << "partners take turns";
  EXPECT_GT(Port(5).normalWakeUps, Port(6).normalWakeUps) << "a short turn comes round more often";
}

TEST_F(MasterTest, PausedAndClosedPortsAreNotWoken) {
  Divide(6, {"5"});
  Port(5).open = false;  // closed at the start: no list, nobody's partner
  Port(3).paused = true;
  Master();
  Port(4).open = false;  // failed later: keeps its list
  Run(200);
  EXPECT_EQ(Port(3).normalWakeUps, 0);
  EXPECT_EQ(Port(4).normalWakeUps, 0);
  EXPECT_EQ(Port(5).normalWakeUps, 0);
  EXPECT_GT(Port(6).normalWakeUps, 10);

  Port(3).paused = false;
  Port(4).open = true;
  Port(5).open = true;
  Run(16);
  EXPECT_GT(Port(3).normalWakeUps, 0);
  EXPECT_GT(Port(4).normalWakeUps, 0);
  EXPECT_EQ(Port(5).normalWakeUps, 0) << "the lists are not rebuilt";
}

TEST_F(MasterTest, WorksWithTheThreadNowInTheSlot) {
  Divide(1, {"3"});
  Master();
  EXPECT_TRUE(Port(3).HasHandler());
  // The supervision replaces a hung thread: the new one gets turns but not the handler.
  auto replacement = std::make_unique<FakePort>(2, clock_);
  slots_[2].store(replacement.get());
  Run(30);
  EXPECT_GT(replacement->normalWakeUps, 0);
  EXPECT_FALSE(replacement->HasHandler());
  replacement->turnSteps = 0;  // busy for good
  Run(20);
  const int before = Port(1).normalWakeUps;
  Run(50);
  EXPECT_EQ(Port(1).normalWakeUps, before) << "its partner is the thread in the slot";
  slots_[2].store(ports_[2].get());
}

TEST_F(MasterTest, RequestHandlerStoresTheStampOfItsPort) {
  Master();
  for (int p = 1; p <= 8; ++p) EXPECT_EQ(Master().RequestStamp(p - 1), 0);
  Port(6).WithdrawPermission(10000);
  Port(6).StartTransfer();
  Port(6).Step();
  EXPECT_EQ(Master().RequestStamp(5), clock_.Now());
  EXPECT_EQ(Master().RequestStamp(4), 0);
}

TEST_F(MasterTest, AnIterationThatThrowsIsLoggedAndTheLoopGoesOn) {
  struct Case {
    bool withMessage;
    std::string text;
  };
  for (const Case& c : {Case{true, "MasterTrans exception:port gone"}, Case{false, "MasterTrans exception"}}) {
    SCOPED_TRACE(c.text);
    (c.withMessage ? Port(4).fail : Port(4).failWithoutMessage) = true;
    Run(3);
    const auto entries = log_.Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().first, c.text);
    EXPECT_EQ(entries.back().second, 3);
    Port(4).fail = false;
    Port(4).failWithoutMessage = false;
    const int before = Port(4).normalWakeUps;
    Run(16);
    EXPECT_GT(Port(4).normalWakeUps, before);
  }
}

TEST(MasterThread, StartWakesThePortsAndStopEndsTheLoop) {
  StepClock clock;
  TKonfiguracja config(std::string(::testing::TempDir()) + "/master-thread.ini", "2.0.0.1");
  CapturedLog log;
  std::array<std::unique_ptr<FakePort>, 8> ports;
  for (int i = 0; i < 8; ++i) ports[i] = std::make_unique<FakePort>(i, clock);
  {
    TMasterTrans master(config, log, [&](int i) { return Unowned(ports[i].get()); });
    master.Start();
    // Nobody ends the fakes' turns here, so each port is woken exactly once.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto allWoken = [&] {
      for (auto& p : ports)
        if (p->normalWakeUps == 0) return false;
      return true;
    };
    while (!allWoken() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(allWoken());
    master.Stop();
    const int64_t stoppedAt = master.Iteration();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(master.Iteration(), stoppedAt);
    master.Start();  // the destructor stops it again
  }
  for (auto& p : ports) EXPECT_EQ(p->normalWakeUps, 1);
}

TEST(MasterThread, SleepsOnTheBellWhileNoPortWantsAnything) {
  StepClock clock;
  TKonfiguracja config(std::string(::testing::TempDir()) + "/master-bell.ini", "2.0.0.1");
  CapturedLog log;
  TurnBell bell;
  std::array<std::unique_ptr<FakePort>, 8> ports;
  for (int i = 0; i < 8; ++i) ports[i] = std::make_unique<FakePort>(i, clock);
  TMasterTrans master(config, log, [&](int i) { return Unowned(ports[i].get()); }, TMasterTrans::SteadyMs, &bell);
  master.Start();
  const auto until = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
  };
  // Every port serves a turn nobody ends: after waking them all the master has nothing to do.
  ASSERT_TRUE(until([&] { return ports[7]->normalWakeUps == 1 && ports[0]->normalWakeUps == 1; }, std::chrono::seconds(5)));
  ASSERT_TRUE(until([&] { return master.PortsWantNothing(); }, std::chrono::seconds(1)));
  const int64_t asleep = master.Iteration();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(master.Iteration() - asleep, 1) << "no 10 ms pace without work";

  // A turn ends and the thread rings: the port is woken again long before the idle look.
  ports[2]->EndTransfer();
  const auto rung = std::chrono::steady_clock::now();
  bell.Ring();
  ASSERT_TRUE(until([&] { return ports[2]->normalWakeUps == 2; }, std::chrono::seconds(2)));
  EXPECT_LT(std::chrono::steady_clock::now() - rung, std::chrono::milliseconds(TMasterTrans::kIdleLookMs / 2));
  master.Stop();
}

}  // namespace
}  // namespace vkt::testing
