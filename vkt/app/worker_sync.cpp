#include "vkt/app/worker_sync.h"

namespace vkt {

bool WorkerSync::Call(const std::function<void()>& task, std::stop_token caller) {
  if (loop_.IsLoopThread()) {
    task();
    return true;
  }
  for (;;) {
    std::stop_token token;
    {
      std::unique_lock lock(cancelLock_);
      if (draining_) {
        // The main thread waits for a worker to end, as the platform's WaitFor does while it
        // still serves synchronised calls: the task runs here, one at a time.
        lock.unlock();
        std::lock_guard run(drainRunLock_);
        task();
        return true;
      }
      token = cancelWaits_.get_token();
    }
    if (caller.stop_requested()) return false;
    // Either the caller's stop or a drain of the main thread ends the wait.
    std::stop_source either;
    std::stop_callback byCaller(caller, [&either] { either.request_stop(); });
    std::stop_callback byDrain(token, [&either] { either.request_stop(); });
    if (loop_.Synchronize(task, either.get_token())) return true;
    if (loop_.HasQuit() || caller.stop_requested()) return false;
  }
}

void WorkerSync::BeginDrain() {
  std::lock_guard lock(cancelLock_);
  draining_ = true;
  cancelWaits_.request_stop();
  cancelWaits_ = std::stop_source();
}

void WorkerSync::EndDrain() {
  std::lock_guard lock(cancelLock_);
  std::lock_guard run(drainRunLock_);
  draining_ = false;
}

}  // namespace vkt
