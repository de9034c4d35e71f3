/*
 * Tests LongPoll, which lets a reader wait until a feed's counter passes a given value, a deadline
 * passes, or the poll is closed. It also caps how many readers may wait at once. Feed pairs a
 * counter with a LongPoll bound to the same mutex, changes the counter under the lock and notifies
 * after releasing it.
 */
#include "common/long_poll.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vkt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A counter with its poll, as a feed holds them.
struct Feed {
  std::mutex mutex;
  uint64_t counter = 0;
  LongPoll poll{mutex, 2};

  LongPoll::Outcome Wait(uint64_t since, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    // Wait takes the held lock, so reading the counter and going to sleep happen without a gap
    // where a change could be missed.
    return poll.Wait(lock, counter, since, timeout);
  }
  void Change() {
    {
      std::lock_guard lock(mutex);
      ++counter;
    }
    poll.Notify();
  }
  // Until n polls wait, at most a few seconds.
  bool WaitersReach(int n) {
    // 5000 tries at 1 ms each give about five seconds before giving up.
    for (int i = 0; i < 5000 && poll.Waiters() < n; ++i) std::this_thread::sleep_for(1ms);
    return poll.Waiters() == n;
  }
};

TEST(LongPoll, AnswersAtOnceWhenThereIsNothingToWaitFor) {
  struct Case {
    const char* what;
    uint64_t since;
    std::chrono::milliseconds timeout;
    bool closed;
  };
  // After the single Change the counter is 1. "since" 0 is behind it, "since" 7 is ahead of it,
  // and both answer at once. A zero timeout answers at once, and so does a closed poll.
  const Case cases[] = {
      {"news after since", 0, 10s, false},
      {"a page ahead of the counter", 7, 10s, false},
      {"no time to wait", 1, 0ms, false},
      {"closed feed", 1, 10s, true},
  };
  for (const Case& c : cases) {
    Feed feed;
    feed.Change();
    if (c.closed) feed.poll.Close();
    const auto start = Clock::now();
    EXPECT_EQ(feed.Wait(c.since, c.timeout), LongPoll::Outcome::kAnswer) << c.what;
    EXPECT_LT(Clock::now() - start, 2s) << c.what;
  }
}

TEST(LongPoll, WaitsForTheCounterOrTheDeadline) {
  Feed feed;
  const auto start = Clock::now();
  // With no change, the poll sleeps the whole 50 ms and still reports kAnswer: running out of time
  // is not a separate outcome.
  EXPECT_EQ(feed.Wait(0, 50ms), LongPoll::Outcome::kAnswer);
  EXPECT_GE(Clock::now() - start, 50ms);

  std::thread poller([&] { EXPECT_EQ(feed.Wait(0, 30s), LongPoll::Outcome::kAnswer); });
  ASSERT_TRUE(feed.WaitersReach(1));
  const auto changed = Clock::now();
  feed.Change();
  poller.join();
  EXPECT_LT(Clock::now() - changed, 10s);
  // A waiter that returns is no longer counted.
  EXPECT_EQ(feed.poll.Waiters(), 0);
}

TEST(LongPoll, TurnsAwayPollsBeyondTheBoundAndCloseWakesTheRest) {
  Feed feed;
  std::atomic<int> answered{0};
  std::vector<std::thread> pollers;
  for (int i = 0; i < feed.poll.MaxWaiters(); ++i)
    pollers.emplace_back([&] {
      if (feed.Wait(0, 30s) == LongPoll::Outcome::kAnswer) ++answered;
    });
  ASSERT_TRUE(feed.WaitersReach(feed.poll.MaxWaiters()));
  const auto start = Clock::now();
  // One poll beyond MaxWaiters is refused at once with kBusy rather than queued.
  EXPECT_EQ(feed.Wait(0, 30s), LongPoll::Outcome::kBusy);
  EXPECT_LT(Clock::now() - start, 2s);

  feed.poll.Close();
  for (auto& t : pollers) t.join();
  // Close wakes every waiter, and each gets kAnswer.
  EXPECT_EQ(answered.load(), feed.poll.MaxWaiters());
  EXPECT_EQ(feed.Wait(0, 30s), LongPoll::Outcome::kAnswer) << "a poll after Close answers at once";
}

}  // namespace
}  // namespace vkt
