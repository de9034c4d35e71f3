#include "vkt/app/worker_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace vkt {
namespace {

using namespace std::chrono_literals;

// A main loop whose thread is held up by a task until the test lets it go, as when the main
// thread waits for a worker to end.
struct BusyLoop {
  MainLoop loop;
  std::promise<void> release;
  std::thread thread{[this] { loop.Run(); }};
  BusyLoop() {
    loop.Post([f = release.get_future().share()] { f.wait(); });
  }
  ~BusyLoop() {
    loop.Quit();
    thread.join();
  }
};

TEST(WorkerSync, CallsRunOnTheLoopExceptDuringADrain) {
  BusyLoop main;
  WorkerSync sync(main.loop);
  // Waiting for the loop that is busy; the drain lets the worker run its call itself.
  std::thread::id ranOn;
  auto worker = std::async(std::launch::async, [&] { return sync.Call([&] { ranOn = std::this_thread::get_id(); }); });
  EXPECT_EQ(worker.wait_for(200ms), std::future_status::timeout) << "the call waits for the loop";
  sync.BeginDrain();
  ASSERT_EQ(worker.wait_for(10s), std::future_status::ready) << "a drain ends the wait";
  EXPECT_TRUE(worker.get());
  EXPECT_NE(ranOn, main.thread.get_id());

  sync.EndDrain();
  main.release.set_value();
  auto again = std::async(std::launch::async, [&] { return sync.Call([&] { ranOn = std::this_thread::get_id(); }); });
  ASSERT_EQ(again.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(again.get());
  EXPECT_EQ(ranOn, main.thread.get_id()) << "after the drain calls go to the loop again";
}

TEST(WorkerSync, TheCallersStopGivesTheCallUp) {
  BusyLoop main;
  WorkerSync sync(main.loop);
  std::stop_source stop;
  std::atomic<bool> ran{false};
  auto worker = std::async(std::launch::async, [&] { return sync.Call([&] { ran = true; }, stop.get_token()); });
  EXPECT_EQ(worker.wait_for(100ms), std::future_status::timeout);
  stop.request_stop();
  ASSERT_EQ(worker.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(worker.get());
  main.release.set_value();
  ASSERT_TRUE(main.loop.Synchronize([] {}));
  EXPECT_FALSE(ran.load()) << "the loop skips a call given up";
}

}  // namespace
}  // namespace vkt
