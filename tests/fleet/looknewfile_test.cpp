// The new-file watcher against hooks that record what it asks of the server: start-up delay,
// scans on request, IrDA mode, the day check, the button and the UstalToDo retries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "vkt/fleet/looknewfile.h"

namespace vkt {
namespace {

using namespace std::chrono_literals;

// The hooks record every call the watcher makes from its own thread. The vectors are guarded by
// lock, and the counters and switches are atomics.
struct Recorder {
  std::mutex lock;
  // Each entry is the slot number, plus 100 when the refresh asked for the MP3 index to be
  // regenerated. Slot 0 with regeneration is stored as 100.
  std::vector<int> refreshed;
  std::vector<int> dayTypes;
  std::atomic<int> reports{0};
  std::atomic<int> ustalCalls{0};
  std::atomic<int> busyCalls{0};  // calls that report busy locks
  std::atomic<bool> irda{false};
  std::atomic<bool> service{false};
  // Starts true, so a false value proves the watcher had disabled the button while a refresh ran.
  std::atomic<bool> buttonDuringScan{true};
  // Bit n set means slot n is running. 0xFF runs slots 0 to 7.
  std::atomic<int> runningSlots{0xFF};
  // Set after construction. While it is null, a refresh samples no button state.
  TLookNewFile* watcher = nullptr;

  LookNewFileHooks Hooks() {
    LookNewFileHooks h;
    h.running = [this](int slot) { return (runningSlots.load() >> slot) & 1; };
    h.refresh = [this](int slot, bool regenerateMp3) {
      std::lock_guard g(lock);
      refreshed.push_back(regenerateMp3 ? slot + 100 : slot);
      if (watcher) buttonDuringScan = watcher->ButtonEnabled();
      // Only slot 0 reports a change. That is why exactly one file-set report is expected.
      return slot == 0;
    };
    h.fileSetReport = [this] { ++reports; };
    h.requestDayType = [this](int slot) {
      std::lock_guard g(lock);
      dayTypes.push_back(slot);
    };
    // Returns true, meaning busy locks, while busyCalls is above zero, using one up per call. With
    // 7 there are 7 busy answers and then one false, 8 calls in all.
    h.ustalToDo = [this] {
      ++ustalCalls;
      if (busyCalls > 0) {
        --busyCalls;
        return true;
      }
      return false;
    };
    h.irda = [this] { return irda.load(); };
    h.serviceMode = [this] { return service.load(); };
    return h;
  }
  size_t Refreshed() {
    std::lock_guard g(lock);
    return refreshed.size();
  }
};

template <class F>
bool WaitUntil(F done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

LookNewFileTimings Fast() { return {1, 1, 10}; }

TEST(LookNewFile, ScansEveryRunningSlotOnRequestThenRunsUstalToDoOnce) {
  Recorder r;
  r.runningSlots = 0b101;  // slots 0 and 2
  r.service = true;
  ManualClock clock;
  TLookNewFile w(r.Hooks(), clock, Fast());
  r.watcher = &w;
  w.Start();
  ASSERT_TRUE(WaitUntil([&] { return w.ButtonEnabled(); })) << "enabled after the start-up delay in service mode";
  EXPECT_EQ(r.Refreshed(), 0u) << "no scan before two minutes or a request";
  w.RequestScan();
  ASSERT_TRUE(WaitUntil([&] { return w.workOrderRuns.load() == 1; }));
  {
    std::lock_guard g(r.lock);
    // Slot 0 is refreshed with regeneration (100) and slot 2 without. Slot 1's bit is clear, so it
    // is skipped.
    EXPECT_EQ(r.refreshed, (std::vector<int>{100, 2})) << "slot 0 regenerates the MP3 index";
  }
  EXPECT_EQ(r.reports.load(), 1) << "slot 0 changed: its file-set report";
  EXPECT_FALSE(r.buttonDuringScan.load());
  EXPECT_TRUE(w.ButtonEnabled()) << "restored after the scan";
  EXPECT_EQ(r.ustalCalls.load(), 1);
  EXPECT_EQ(w.workOrdersDue.load(), 0);
  ASSERT_TRUE(WaitUntil([&] { return w.ButtonCaption() == "119[s]"; })) << w.ButtonCaption();
  w.Stop();
}

TEST(LookNewFile, IrdaModeScansSlotZeroOnlyAndBusyLocksAreRetriedOnTheNextPass) {
  Recorder r;
  r.irda = true;
  r.busyCalls = 7;  // five busy calls in the first pass, two more in the next
  ManualClock clock;
  TLookNewFile w(r.Hooks(), clock, Fast());
  w.Start();
  ASSERT_TRUE(WaitUntil([&] { return w.ButtonCaption() != "120[s]"; })) << "passes begin after the delay";
  w.RequestScan();
  ASSERT_TRUE(WaitUntil([&] { return w.workOrderRuns.load() == 1; }));
  // 8 calls: the 7 busy ones and the final one that finds the locks free.
  EXPECT_EQ(r.ustalCalls.load(), 8);
  std::lock_guard g(r.lock);
  // In IrDA mode only slot 0 is refreshed, even though every slot is running.
  EXPECT_EQ(r.refreshed, (std::vector<int>{100}));
  EXPECT_FALSE(w.ButtonEnabled()) << "outside service mode the button stays disabled";
}

TEST(LookNewFile, AsksEveryThreadForItsDayTypeOnTheFirstPassAndAgainAfterMidnight) {
  Recorder r;
  // One minute before midnight, so advancing two minutes crosses into the next day.
  ManualClock clock(ManualClock::LocalMoment(2024, 5, 10, 23, 59, 0));
  TLookNewFile w(r.Hooks(), clock, Fast());
  w.Start();
  // Eight requests, one for each slot in the default running mask.
  ASSERT_TRUE(WaitUntil([&] { std::lock_guard g(r.lock); return r.dayTypes.size() == 8; }));
  // Gives the watcher time for more passes. The count must still be 8, one per slot per day.
  std::this_thread::sleep_for(30ms);
  {
    std::lock_guard g(r.lock);
    EXPECT_EQ(r.dayTypes.size(), 8u) << "once a day";
  }
  clock.Advance(2min);
  // After midnight every slot is asked again, for 16 requests in all.
  ASSERT_TRUE(WaitUntil([&] { std::lock_guard g(r.lock); return r.dayTypes.size() == 16; }));
  w.Stop();
}

}  // namespace
}  // namespace vkt
