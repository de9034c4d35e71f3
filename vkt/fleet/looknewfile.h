// TLookNewFile: the new-file watcher. About every two minutes, or at once on the operator's
// request, it has the file-set manager of every running transmission thread rescan the source
// folders and then has the main window work out the vehicles' work orders again. It also tells
// the threads when the calendar day changes. It holds the model of the button FindNewFileButton
// (caption: seconds to the next scan; enabled state).
// Start, Stop, RequestScan, RequestWorkOrders and the button readers: any thread. The hooks are
// called on the watcher's own thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "common/clock.h"
#include "common/worker_thread.h"

namespace vkt {

// What the watcher reaches of the server; every hook may be left empty.
struct LookNewFileHooks {
  // Slot 0 … 7 holds a thread whose running flag is set.
  std::function<bool(int slot)> running;
  // The slot's file-set manager re-reads every set (regenerating the MP3 index for slot 0);
  // true when a set changed.
  std::function<bool(int slot, bool regenerateMp3)> refresh;
  // Slot 0's file-set report into the event log.
  std::function<void()> fileSetReport;
  // The slot's thread recomputes its day type at its next turn.
  std::function<void(int slot)> requestDayType;
  // UstalToDo: true when it could not take its locks.
  std::function<bool()> ustalToDo;
  std::function<bool()> irda;
  std::function<bool()> serviceMode;
  // The main window processes its pending work between slots.
  std::function<void()> processMessages;
  // An event-log entry of kind 3 with time for port slot + 1.
  std::function<void(const std::string& text, int port)> log;
};

struct LookNewFileTimings {
  int passMs = 10;
  int startupStepMs = 1000;
  int startupSteps = 10;
};

class TLookNewFile : public WorkerThread {
 public:
  static constexpr int kScanPasses = 12000;
  static constexpr int kCaptionPasses = 100;  // the caption counts seconds
  static constexpr int kSlots = 8;

  TLookNewFile(LookNewFileHooks hooks, const Clock& clock = SystemClock::Instance(), LookNewFileTimings timings = {});
  ~TLookNewFile() override;
  TLookNewFile(const TLookNewFile&) = delete;
  TLookNewFile& operator=(const TLookNewFile&) = delete;

  // Terminate and wait.
  void Stop() {
    Terminate();
    WaitFor();
  }

  // FindNewFileButton's click.
  void RequestScan() {
    scanNow.store(1);
    Wake();
  }
  void RequestWorkOrders() {
    workOrdersDue.store(1);
    Wake();
  }

  std::string ButtonCaption() const;
  bool ButtonEnabled() const { return buttonEnabled_.load(); }
  // The main window's service command enables or disables the button too.
  void SetButtonEnabled(bool enabled) { buttonEnabled_.store(enabled); }

  std::atomic<uint8_t> workOrdersDue{0};
  std::atomic<uint8_t> scanNow{0};
  // Completed scans and UstalToDo runs (for the console and tests).
  std::atomic<int> scans{0};
  std::atomic<int> workOrderRuns{0};

 private:
  void Execute(std::stop_token stop) override;
  void DayCheck();
  void Scan(std::stop_token stop);
  void RunWorkOrders();
  void SetCaption(int passCounter);

  LookNewFileHooks hooks_;
  const Clock& clock_;
  LookNewFileTimings timings_;
  int lastDay_ = 0;  // days since the epoch of the last day check; 0: none yet
  std::atomic<bool> buttonEnabled_{false};
  mutable std::mutex captionLock_;
  std::string caption_;
};

}  // namespace vkt
