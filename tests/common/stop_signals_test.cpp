// The stop signals reach the depot's callback through their own watcher, once, and a watcher that
// goes without a signal ends at once. In a program of its own: a thread started before the
// signals were blocked could take them with their default action.
#include "common/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace vkt {
namespace {

TEST(StopSignals, EachStopSignalRunsTheCallbackOnceOnTheWatcher) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    std::promise<std::thread::id> ran;
    std::atomic<int> calls{0};
    {
      StopSignals watcher([&] {
        if (calls.fetch_add(1) == 0) ran.set_value(std::this_thread::get_id());
      });
      ASSERT_EQ(::kill(::getpid(), sig), 0);
      auto done = ran.get_future();
      ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      EXPECT_NE(done.get(), std::this_thread::get_id());
    }
    EXPECT_EQ(calls.load(), 1);
  }
}

TEST(StopSignals, AWatcherWithoutASignalEndsWithItsOwnerAndCallsNothing) {
  std::atomic<int> calls{0};
  for (int i = 0; i < 3; ++i) StopSignals watcher([&] { ++calls; });
  EXPECT_EQ(calls.load(), 0);
  // The signals stay blocked for the program: one sent now waits instead of ending it.
  sigset_t blocked;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &blocked), 0);
  EXPECT_TRUE(sigismember(&blocked, SIGTERM));
  EXPECT_TRUE(sigismember(&blocked, SIGINT));
}

}  // namespace
}  // namespace vkt
