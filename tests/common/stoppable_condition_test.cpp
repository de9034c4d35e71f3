// A wait ends on its state, its limit or a stop, whichever comes first, and never hangs when a
// stop and a wait's own end cross each other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include "common/stoppable_condition.h"

namespace vkt {
namespace {

using namespace std::chrono_literals;

struct Flag {
  std::mutex mutex;
  StoppableCondition changed;
  bool set = false;

  void Set() {
    {
      std::lock_guard lock(mutex);
      set = true;
    }
    changed.NotifyAll();
  }
  bool Wait(std::stop_token stop, std::chrono::milliseconds limit = std::chrono::milliseconds::max()) {
    std::unique_lock lock(mutex);
    const bool result = changed.WaitFor(lock, stop, limit, [this] { return set; });
    EXPECT_TRUE(lock.owns_lock());
    return result;
  }
};

// Runs the wait on a thread of its own; a wait that outlives the deadline fails the test.
bool Finishes(std::future<bool>& done) { return done.wait_for(10s) == std::future_status::ready; }

TEST(StoppableCondition, EndsOnItsStateOnAStopOrAtItsLimit) {
  for (const bool byState : {true, false}) {
    Flag flag;
    std::stop_source stop;
    auto done = std::async(std::launch::async, [&] { return flag.Wait(stop.get_token()); });
    std::this_thread::sleep_for(20ms);
    if (byState) flag.Set();
    else stop.request_stop();
    ASSERT_TRUE(Finishes(done)) << byState;
    EXPECT_EQ(done.get(), byState);
  }
  {
    Flag flag;
    std::stop_source stop;
    EXPECT_FALSE(flag.Wait(stop.get_token(), 30ms));
    flag.Set();
    EXPECT_TRUE(flag.Wait(stop.get_token(), 30ms));
    stop.request_stop();
    EXPECT_TRUE(flag.Wait(stop.get_token())) << "a state already reached wins over a stop";
  }
  {
    Flag flag;
    std::stop_source stop;
    stop.request_stop();
    auto done = std::async(std::launch::async, [&] { return flag.Wait(stop.get_token()); });
    ASSERT_TRUE(Finishes(done)) << "a stop asked before the wait";
    EXPECT_FALSE(done.get());
  }
}

// A stop asked at any moment of a wait's life, including while the wait is ending by its limit
// or by its state, ends it; a thousand crossings, none may hang.
TEST(StoppableCondition, AStopCrossingTheWaitsOwnEndNeverHangs) {
  for (int round = 0; round < 1000; ++round) {
    Flag flag;
    std::stop_source stop;
    std::atomic<bool> started{false};
    auto done = std::async(std::launch::async, [&] {
      started = true;
      // Alternately an endless wait and short ones, so that the stop meets every stage.
      if (round % 2) return flag.Wait(stop.get_token());
      while (!stop.stop_requested()) flag.Wait(stop.get_token(), 0ms);
      return false;
    });
    while (!started) std::this_thread::yield();
    if (round % 3 == 0) flag.Set();
    stop.request_stop();
    ASSERT_TRUE(Finishes(done)) << "round " << round;
  }
}

TEST(StoppableCondition, SleepEndsAtItsLimitOrAtOnceOnAStop) {
  std::stop_source stop;
  EXPECT_TRUE(SleepUnlessStopped(stop.get_token(), 1ms));
  auto done = std::async(std::launch::async, [&] { return SleepUnlessStopped(stop.get_token(), std::chrono::hours(1)); });
  std::this_thread::sleep_for(20ms);
  stop.request_stop();
  ASSERT_TRUE(Finishes(done));
  EXPECT_FALSE(done.get());
}

}  // namespace
}  // namespace vkt
