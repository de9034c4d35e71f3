// The worker-thread base: Terminate cuts a long Sleep short, Wake ends one Sleep (also one that
// has not begun yet), WaitFor from the worker itself returns, and a second Start runs afresh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/worker_thread.h"

namespace vkt {
namespace {

using namespace std::chrono_literals;

// Counts its sleeps of an hour; each one that ends without Terminate was ended by a Wake.
class Sleeper : public WorkerThread {
 public:
  ~Sleeper() override {
    Terminate();
    WaitFor();
  }
  using WorkerThread::Wake;
  std::atomic<int> woken{0};
  std::atomic<int> runs{0};
  std::atomic<bool> joinSelf{false};

 private:
  void Execute(std::stop_token stop) override {
    ++runs;
    if (joinSelf) WaitFor();
    while (Sleep(std::chrono::hours(1))) ++woken;
    EXPECT_TRUE(stop.stop_requested());
  }
};

bool Within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  return done();
}

TEST(WorkerThread, TerminateAndWakeEndTheSleepAndARestartRunsAfresh) {
  Sleeper s;
  EXPECT_FALSE(s.Active());
  s.Wake();  // before the thread sleeps: its first sleep ends at once
  s.Start();
  EXPECT_TRUE(s.Active());
  ASSERT_TRUE(Within(5s, [&] { return s.woken == 1; }));
  s.Wake();
  ASSERT_TRUE(Within(5s, [&] { return s.woken == 2; }));

  const auto asked = std::chrono::steady_clock::now();
  s.Terminate();
  s.WaitFor();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_TRUE(s.Terminated());
  EXPECT_FALSE(s.Active());

  s.joinSelf = true;  // a run that waits for itself goes on
  s.Start();
  EXPECT_TRUE(Within(5s, [&] { return s.runs == 2; }));
  EXPECT_FALSE(s.Terminated());
  s.Wake();
  EXPECT_TRUE(Within(5s, [&] { return s.woken == 3; }));
}

TEST(WorkerThread, TerminateBeforeStartEndsTheRunAtOnce) {
  Sleeper s;
  s.Terminate();
  s.Start();
  s.WaitFor();
  EXPECT_EQ(s.runs, 1);
  EXPECT_EQ(s.woken, 0);
}

}  // namespace
}  // namespace vkt
