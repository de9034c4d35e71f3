// Long transfers under the master: the permission kept without location questioning, withdrawn
// every S / 10 iterations with it, the serve-now turn of the transferring port, turns on request
// for its partners, and the permission returned within its budget.
#include <gtest/gtest.h>

#include <vector>

#include "tests/link/master_fixture.h"

namespace vkt::testing {
namespace {

TEST_F(MasterTest, WithoutLocationQuestioningATransferKeepsItsPermissionAndItsPartnersRest) {
  config_.ServeLocationQuestion = false;
  Divide(1, {"2"});
  Divide(2, {"1"});
  Divide(3, {"1"});  // names the transferring port without being named back
  Master();
  Port(1).StartTransfer();
  Run(1000, [&](int step) { ASSERT_FALSE(Port(2).OnAir() || Port(3).OnAir()) << "step " << step; });
  EXPECT_EQ(Port(1).withdrawals, 0);
  EXPECT_EQ(Port(1).blocks, 1000);
  EXPECT_EQ(Port(2).normalWakeUps + Port(2).requestWakeUps, 0);
  EXPECT_EQ(Port(3).normalWakeUps, 0);
  EXPECT_GT(Port(4).normalWakeUps, 100);

  Port(1).EndTransfer();
  Run(16);
  EXPECT_GT(Port(2).normalWakeUps, 0);
  EXPECT_GT(Port(3).normalWakeUps, 0);
}

TEST_F(MasterTest, APermissionWithdrawnAfterTheTransferEndedIsReturned) {
  Master();
  Port(5).WithdrawPermission(10000);
  Run(1);
  EXPECT_FALSE(Port(5).AwaitsPermission());
}

TEST_F(MasterTest, WithLocationQuestioningThePartnersPollWhileTheTransferWaits) {
  config_.ServeLocationQuestion = true;
  config_.LocationQuestionStepTime = 3000;
  Divide(1, {"2"});
  Divide(2, {"1"});
  Master();
  Port(1).StartTransfer();
  std::vector<int64_t> withdrawnAt;
  int withdrawals = 0;
  Run(3050, [&](int step) {
    ASSERT_FALSE(Port(1).OnAir() && Port(2).OnAir()) << "step " << step;
    if (Port(1).withdrawals != withdrawals) {
      withdrawals = Port(1).withdrawals;
      withdrawnAt.push_back(Master().Iteration());
    }
  });
  EXPECT_EQ(withdrawnAt, (std::vector<int64_t>{300, 600, 900, 1200, 1500, 1800, 2100, 2400, 2700, 3000}));
  // Every round: the port serves its group once, its partner gets one turn on request, and the
  // permission comes back as soon as that turn has ended.
  const size_t rounds = Port(1).requestTimes.size();
  EXPECT_EQ(rounds, 10u);
  EXPECT_EQ(Port(1).nestedTurns, static_cast<int>(rounds));
  EXPECT_EQ(Port(2).requestWakeUps, static_cast<int>(rounds));
  EXPECT_EQ(Port(2).normalWakeUps, 0);
  ASSERT_EQ(Port(1).waitLengths.size(), rounds);
  for (int64_t ms : Port(1).waitLengths) EXPECT_LE(ms, 150);
  EXPECT_EQ(Port(1).timeouts, 0);
  EXPECT_GT(Port(3).normalWakeUps, 100) << "ports outside the list keep their turns";
}

TEST_F(MasterTest, APermissionReturnsAtTheLatestAbout1900MsAfterTheRequest) {
  struct Case {
    const char* what;
    int nestedSteps;
    int partnerTurnSteps;
  };
  for (const Case& c : {Case{"the port's own turn outlasts the budget", 250, 3},
                        Case{"the partner's turn outlasts the budget", 3, 250}}) {
    SCOPED_TRACE(c.what);
    master_.reset();
    for (auto& p : ports_) p = std::make_unique<FakePort>(p->PortIndex(), clock_);
    for (int i = 0; i < 8; ++i) slots_[i].store(ports_[i].get());
    config_.ServeLocationQuestion = true;
    config_.LocationQuestionStepTime = 3000;
    Divide(1, {"2"});
    Divide(2, {"1"});
    Port(1).nestedSteps = c.nestedSteps;
    Port(2).requestTurnSteps = c.partnerTurnSteps;
    Master();
    Port(1).StartTransfer();
    Run(600);
    ASSERT_FALSE(Port(1).waitLengths.empty());
    EXPECT_GT(Port(1).waitLengths[0], 1900);
    EXPECT_LE(Port(1).waitLengths[0], 1900 + 2 * TMasterTrans::kPaceMs);
    EXPECT_EQ(Port(1).timeouts, 0);
  }
}

TEST_F(MasterTest, ATransferWithoutPartnersGetsOneServeNowTurnPerWithdrawal) {
  config_.ServeLocationQuestion = true;
  config_.LocationQuestionStepTime = 3000;
  Port(4).nestedSteps = 5;
  Master();
  Port(4).StartTransfer();
  Run(3050);
  EXPECT_EQ(Port(4).withdrawals, 10);
  EXPECT_EQ(Port(4).nestedTurns, 10);
  EXPECT_EQ(Port(4).requestTimes.size(), 10u);
  EXPECT_EQ(Port(4).waitLengths.size(), 10u);
  EXPECT_EQ(Port(4).GrantCount(), 1);
  // Request, serve-now on the next iteration, five steps of service, permission on the next.
  for (int64_t ms : Port(4).waitLengths) EXPECT_LE(ms, (5 + 3) * TMasterTrans::kPaceMs);
}

TEST_F(MasterTest, AStepTimeBelowTenWithdrawsEveryIteration) {
  struct Case {
    int stepTime;
    int64_t every;
  };
  for (const Case& c : {Case{-3, 1}, Case{0, 1}, Case{9, 1}, Case{10, 1}, Case{25, 2}, Case{3000, 300}}) {
    SCOPED_TRACE(c.stepTime);
    master_.reset();
    config_.LocationQuestionStepTime = c.stepTime;
    EXPECT_EQ(Master().WithdrawEvery(), c.every);
  }
  config_.ServeLocationQuestion = true;
  master_.reset();
  config_.LocationQuestionStepTime = 0;
  Port(4).StartTransfer();
  Run(50);
  EXPECT_EQ(Port(4).withdrawals, 50);
  EXPECT_TRUE(log_.Entries().empty());
}

}  // namespace
}  // namespace vkt::testing
