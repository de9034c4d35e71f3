#include "vkt/ui/password_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace vkt {
namespace {

using Verdict = PasswordGate::Verdict;

TEST(PasswordGate, AnAddressBacksOffAfterFiveFailuresAndAMatchForgivesIt) {
  std::vector<std::string> logged;
  PasswordLimits limits;
  limits.burst = 100;
  limits.checksPerSecond = 100;
  PasswordGate gate([&](const std::string& a) { logged.push_back(a); }, limits);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(gate.Check("10.0.0.1", [] { return false; }).verdict, Verdict::kNoMatch);
  EXPECT_EQ(logged, std::vector<std::string>(5, "10.0.0.1"));
  std::atomic<int> ran = 0;
  const PasswordGate::Result waiting = gate.Check("10.0.0.1", [&] { return ++ran, true; });
  EXPECT_EQ(waiting.verdict, Verdict::kBackOff);
  EXPECT_EQ(waiting.retryAfterSeconds, 1);
  EXPECT_EQ(ran, 0) << "a refused attempt costs no check";
  // Another address is not held up.
  EXPECT_EQ(gate.Check("10.0.0.2", [] { return true; }).verdict, Verdict::kMatch);

  // The sixth failure doubles the wait; a match then starts the address afresh.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(gate.Check("10.0.0.1", [] { return false; }).verdict, Verdict::kNoMatch);
  EXPECT_EQ(gate.Peek("10.0.0.1").verdict, Verdict::kBackOff);
  EXPECT_EQ(gate.Peek("10.0.0.1").retryAfterSeconds, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(gate.Check("10.0.0.1", [] { return true; }).verdict, Verdict::kMatch);
  EXPECT_EQ(gate.Peek("10.0.0.1").verdict, Verdict::kMatch);
}

TEST(PasswordGate, TheGlobalLimitAndTheQueueTurnAwayChecksWithoutRunningThem) {
  PasswordLimits limits;
  limits.burst = 2;
  limits.checksPerSecond = 0.5;
  PasswordGate gate(nullptr, limits);
  EXPECT_EQ(gate.Check("a", [] { return false; }).verdict, Verdict::kNoMatch);
  EXPECT_EQ(gate.Check("b", [] { return false; }).verdict, Verdict::kNoMatch);
  const PasswordGate::Result busy = gate.Check("c", [] { return true; });
  EXPECT_EQ(busy.verdict, Verdict::kBusy);
  EXPECT_GE(busy.retryAfterSeconds, 1);

  // Checks run one at a time on the worker; callers beyond the queue are turned away at once.
  PasswordLimits wide;
  wide.burst = 100;
  wide.checksPerSecond = 100;
  wide.queue = 2;
  PasswordGate narrow(nullptr, wide);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::future<Verdict>> callers;
  for (int i = 0; i < 3; ++i) {
    callers.push_back(std::async(std::launch::async, [&, i] {
      return narrow.Check("q" + std::to_string(i), [released] { return released.wait(), true; }).verdict;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One runs, two wait: the queue is full.
  EXPECT_EQ(narrow.Check("late", [] { return true; }).verdict, Verdict::kBusy);
  release.set_value();
  for (auto& c : callers) EXPECT_EQ(c.get(), Verdict::kMatch);
}

}  // namespace
}  // namespace vkt
