/*
 * Tests MainLoop: timers that can be disabled, retimed and removed from inside their own
 * callbacks, and Synchronize, which runs a function on the loop thread and waits. Synchronize
 * gives up when the loop quits or the caller's stop token fires. Exceptions from posted work go to
 * an error handler, and the manual and system clocks are checked too. RunningLoop runs a loop on
 * its own thread and quits and joins it on destruction, so a test can call into the loop from
 * outside.
 */
#include "common/main_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "common/clock.h"

namespace vkt {
namespace {

using namespace std::chrono_literals;

// Runs a loop on its own thread for the test's duration.
struct RunningLoop {
  MainLoop loop;
  // Declared after 'loop', so the loop exists before the thread starts Run; the destructor quits
  // and joins before either member is destroyed.
  std::thread thread{[this] { loop.Run(); }};
  ~RunningLoop() {
    loop.Quit();
    thread.join();
  }
};

TEST(MainLoop, TimerStopsRetimesAndRestartsItselfWithoutOverlapping) {
  MainLoop loop;
  int ticks = 0;
  bool inside = false;
  bool overlapped = false;
  bool on_loop_thread = true;
  MainLoop::TimerId self = 0;
  // 'self' is captured by reference and set when AddTimer returns, before Run can fire the first
  // tick.
  self = loop.AddTimer(5ms, [&] {
    overlapped |= inside;
    inside = true;
    on_loop_thread &= loop.IsLoopThread();
    // Disabling at the start keeps the timer from firing again while this call runs. The first
    // tick retimes it from 5 ms to 1 ms, and ticks 1 to 4 enable it again, so after the fifth it
    // stays disabled.
    loop.Disable(self);  // the log writer's pattern: stop, work, start again
    if (++ticks == 1) loop.SetInterval(self, 1ms);
    if (ticks < 5) loop.Enable(self);
    inside = false;
  });
  int stopper_ticks = 0;
  loop.AddTimer(1ms, [&] {
    // Quits after five ticks, or after 5000 of its own ticks so a broken timer cannot hang the
    // test.
    if (ticks >= 5 || ++stopper_ticks > 5000) loop.Quit();
  });
  loop.Run();
  EXPECT_EQ(ticks, 5);
  EXPECT_FALSE(loop.IsEnabled(self));
  EXPECT_FALSE(overlapped);
  EXPECT_TRUE(on_loop_thread);
}

TEST(MainLoop, DisabledZeroAndRemovedTimersStayQuiet) {
  MainLoop loop;
  std::atomic<int> fired{0};
  // Of the three counted timers, one starts disabled, one has a zero interval, and one removes
  // itself on its first tick, so exactly one firing is expected; the 2 ms timer ends the run after
  // ten rounds.
  loop.AddTimer(1ms, [&] { ++fired; }, false);
  loop.AddTimer(0ms, [&] { ++fired; });
  MainLoop::TimerId removed = 0;
  removed = loop.AddTimer(1ms, [&] { ++fired; loop.RemoveTimer(removed); });
  int rounds = 0;
  loop.AddTimer(2ms, [&] { if (++rounds == 10) loop.Quit(); });
  loop.Run();
  EXPECT_EQ(fired, 1);
}

TEST(MainLoop, SynchronizeRunsOnTheLoopThreadAndWaits) {
  RunningLoop running;
  int value = 0;  // touched only on the loop thread until Synchronize returns
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i)
      ASSERT_TRUE(running.loop.Synchronize([&] {
        EXPECT_TRUE(running.loop.IsLoopThread());
        ++value;
      }));
  });
  worker.join();
  EXPECT_EQ(value, 100);
  EXPECT_FALSE(running.loop.IsLoopThread());

  bool nested = false;
  ASSERT_TRUE(running.loop.Synchronize([&] {
    // Called from the loop thread, Synchronize runs its function at once instead of waiting on its
    // own thread.
    nested = running.loop.Synchronize([] {});  // on the loop thread: runs at once
  }));
  EXPECT_TRUE(nested);
}

TEST(MainLoop, SynchronizeGivesUpWhenTheLoopQuitsOrTheThreadIsStopped) {
  MainLoop loop;  // never runs, as at shutdown
  bool ran = false;
  // A stop request makes Synchronize return false without running the function.
  std::jthread stopped([&](std::stop_token stop) { EXPECT_FALSE(loop.Synchronize([&] { ran = true; }, stop)); });
  stopped.request_stop();
  stopped.join();

  std::thread waiting([&] { EXPECT_FALSE(loop.Synchronize([&] { ran = true; })); });
  // Quit on a loop that never ran releases the waiting caller, and every later call fails at once,
  // so 'ran' stays false.
  loop.Quit();
  waiting.join();
  EXPECT_FALSE(loop.Synchronize([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(MainLoop, ExceptionsAreReportedAndTheLoopGoesOn) {
  RunningLoop running;
  std::string reported;
  running.loop.SetErrorHandler([&](const std::string& error) { reported = error; });
  // The posted function is queued before the Synchronize call below, so by the time that call
  // returns the exception has been reported, and the loop has gone on to run later work.
  running.loop.Post([] { throw std::runtime_error("boom"); });
  bool after = false;
  ASSERT_TRUE(running.loop.Synchronize([&] { after = true; }));
  EXPECT_EQ(reported, "boom");
  EXPECT_TRUE(after);
}

TEST(ManualClock, MovesOnlyWhenTold) {
  const auto start = ManualClock::LocalMoment(2024, 3, 31, 23, 59, 59);
  ManualClock clock(start);
  EXPECT_EQ(clock.Now(), start);
  // Two seconds from one second before midnight at a month's end lands one second into the next
  // month, so Advance carries through day and month.
  clock.Advance(2s);
  EXPECT_EQ(clock.Now(), ManualClock::LocalMoment(2024, 4, 1, 0, 0, 1));
  const auto real = SystemClock::Instance().Now();
  // The singleton system clock must agree with the standard clock to within five seconds.
  EXPECT_LT(std::chrono::abs(real - std::chrono::system_clock::now()), 5s);
}

}  // namespace
}  // namespace vkt
