// The hand-over of work from the worker threads to the main loop: a worker's synchronised call
// runs on the main loop and the worker waits for it. While the main thread itself waits for a
// worker to end (a drain), the waits are cut short and the workers run their calls themselves,
// one at a time, so that neither waits for the other for ever.
// Call: any worker thread (the main loop's own calls run at once); BeginDrain and EndDrain: the
// main thread.
#pragma once

#include <functional>
#include <mutex>
#include <stop_token>

#include "common/main_loop.h"

namespace vkt {

class WorkerSync {
 public:
  explicit WorkerSync(MainLoop& loop) : loop_(loop) {}
  WorkerSync(const WorkerSync&) = delete;
  WorkerSync& operator=(const WorkerSync&) = delete;

  // Runs task on the main loop and waits for it; false when it was given up (the caller's stop,
  // or the loop ended).
  bool Call(const std::function<void()>& task, std::stop_token caller = {});
  // From here on the main thread waits for workers: waiting calls return and run themselves.
  void BeginDrain();
  // Calls go to the main loop again; waits for a call that runs on a worker meanwhile.
  void EndDrain();

 private:
  MainLoop& loop_;
  std::mutex cancelLock_;
  std::stop_source cancelWaits_;
  std::mutex drainRunLock_;
  bool draining_ = false;
};

}  // namespace vkt
