// WorkerThread: the start/terminate/wait shape every worker thread of the programs has. A derived
// class writes Execute; Start runs it on a thread of its own, Terminate asks it to end (Execute
// watches Terminated or its stop token, and Sleep wakes at once), WaitFor joins. A derived class
// whose members Execute uses stops the thread in its own destructor (Terminate, then WaitFor):
// the base's destructor comes after those members are gone.
// Start, WaitFor and the destructor: the owner's thread. Terminate, Terminated, Wake: any thread.
// Sleep and StopToken: the worker's own thread (or whoever runs Execute directly).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <stop_token>
#include <thread>

#include "common/stoppable_condition.h"

namespace vkt {

class WorkerThread {
 public:
  WorkerThread() = default;
  virtual ~WorkerThread() {
    Terminate();
    WaitFor();
  }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Does nothing while a thread runs. A thread started after an earlier one has ended starts
  // afresh, not terminated; a Terminate before the first Start ends that run at once.
  void Start() {
    if (thread_.joinable()) return;
    if (ran_) stop_ = std::stop_source();
    ran_ = true;
    thread_ = std::thread([this, stop = stop_.get_token()] {
      worker_ = std::this_thread::get_id();
      Execute(stop);
    });
  }
  // A Sleep under way ends at once.
  void Terminate() { stop_.request_stop(); }
  // Joins the thread; from the thread itself (a callback of its run) it returns at once.
  void WaitFor() {
    // The worker may ask before Start has finished storing thread_: it knows itself by worker_.
    if (worker_.load() == std::this_thread::get_id()) return;
    if (!thread_.joinable()) return;
    thread_.join();
    worker_ = std::thread::id();  // the id may be given to another thread now
  }
  bool Terminated() const { return stop_.stop_requested(); }
  // From Start until WaitFor.
  bool Active() const { return thread_.joinable(); }

 protected:
  virtual void Execute(std::stop_token stop) = 0;

  std::stop_token StopToken() const { return stop_.get_token(); }
  // Sleeps unless Terminate or Wake comes first; false when terminated. A Wake while the thread
  // is not asleep ends its next Sleep at once (a request is never missed).
  bool Sleep(std::chrono::milliseconds length) {
    std::unique_lock lock(sleepLock_);
    asleep_.WaitFor(lock, stop_.get_token(), length, [this] { return woken_; });
    woken_ = false;
    return !Terminated();
  }
  void Wake() {
    {
      std::lock_guard lock(sleepLock_);
      woken_ = true;
    }
    asleep_.NotifyAll();
  }

 private:
  std::stop_source stop_;
  bool ran_ = false;
  std::mutex sleepLock_;
  StoppableCondition asleep_;
  bool woken_ = false;  // under sleepLock_
  std::atomic<std::thread::id> worker_{};
  std::thread thread_;
};

}  // namespace vkt
