/*
 * Implements the loop as three paths that share one mutex. Post and Synchronize append to a task
 * queue, and the timer calls edit a map of timers. Run, on the loop thread, drains the queue in
 * batches, then fires due timers, then sleeps on wake_ until the nearest due time. Every task and
 * callback runs through Protected with the mutex released, so it may call back into the loop. A
 * Synchronize waiter shares a SyncState with its queued entry; the waiter and RunPosted move it
 * under the mutex, and sync_done_ wakes the waiter.
 */
#include "common/main_loop.h"

#include <cstdio>
#include <exception>

namespace vkt {

MainLoop::MainLoop() = default;

// Quit only sets the flag and wakes Run and any Synchronize waiters; it does not wait for a
// running Run to return.
MainLoop::~MainLoop() { Quit(); }

void MainLoop::SetErrorHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mutex_);
  on_error_ = std::move(handler);
}

// Any exception becomes a string. The handler is copied out under the mutex and called without it,
// so a handler may itself use the loop, even SetErrorHandler, without deadlock.
void MainLoop::Protected(const Task& task) {
  std::string error;
  try {
    task();
    return;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown exception";
  }
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_error_;
  }
  // A handler that throws is ignored, and the error goes to standard error as if there were no
  // handler.
  if (handler) {
    try {
      handler(error);
      return;
    } catch (...) {
    }
  }
  std::fprintf(stderr, "MainLoop: %s\n", error.c_str());
}

void MainLoop::Run() {
  // Recorded before anything runs, so that a Synchronize from a task run here calls the task
  // directly instead of queueing it and waiting on this same thread.
  loop_thread_ = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (!tasks_.empty()) {
      // Only what was posted so far, so that the timers get their turn between batches.
      std::deque<Posted> batch;
      batch.swap(tasks_);
      lock.unlock();
      for (auto& posted : batch) {
        // A Quit from a task of this batch drops the rest of the batch; their Synchronize callers
        // are still pending, see quit_ and return false.
        if (HasQuit()) break;
        RunPosted(posted);
      }
      lock.lock();
      continue;
    }
    // The earliest due time among enabled timers with a positive interval. It stays at max when
    // there is none, and then the loop sleeps until notified.
    Clock::time_point next = Clock::time_point::max();
    for (const auto& [id, timer] : timers_)
      if (timer.enabled && timer.interval.count() > 0 && timer.due < next) next = timer.due;
    // Due timers run before the loop sleeps; tasks posted meanwhile wait until the round ends.
    if (next <= Clock::now()) {
      lock.unlock();
      RunDueTimers();
      lock.lock();
      continue;
    }
    if (next == Clock::time_point::max())
      wake_.wait(lock);
    else
      wake_.wait_until(lock, next);
  }
  // Pending Synchronize callers see quit_ and give up.
  tasks_.clear();
  // Cleared so that IsLoopThread is false once Run has returned; a later Synchronize from this
  // thread then queues, sees quit_ and returns false instead of running in place.
  loop_thread_ = std::thread::id{};
  sync_done_.notify_all();
}

// A waiter that has already cancelled keeps its task from running. Once marked running, the waiter
// can no longer cancel, because it cancels only from pending.
void MainLoop::RunPosted(Posted& posted) {
  if (posted.sync) {
    std::lock_guard lock(mutex_);
    if (*posted.sync != SyncState::kPending) return;  // its caller gave up waiting
    *posted.sync = SyncState::kRunning;
  }
  Protected(posted.task);
  if (posted.sync) {
    std::lock_guard lock(mutex_);
    *posted.sync = SyncState::kDone;
    sync_done_.notify_all();
  }
}

// Due timers are listed by id first, and each is looked up again before and after its callback,
// since a callback may remove, disable, retime or add timers. The callback is held through its
// shared_ptr, so a timer removed inside its own callback does not destroy the function being run.
void MainLoop::RunDueTimers() {
  const Clock::time_point now = Clock::now();
  std::vector<TimerId> due;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, timer] : timers_)
      if (timer.enabled && timer.interval.count() > 0 && timer.due <= now) due.push_back(id);
  }
  for (TimerId id : due) {
    std::shared_ptr<Task> callback;
    unsigned generation = 0;
    {
      std::lock_guard lock(mutex_);
      // A Quit from an earlier callback ends the round at once.
      if (quit_) return;
      Timer* timer = FindTimer(id);
      // An earlier callback of this round may have stopped or retimed this timer.
      if (!timer || !timer->enabled || timer->interval.count() <= 0 || timer->due > now) continue;
      callback = timer->callback;
      generation = timer->generation;
    }
    Protected(*callback);
    std::lock_guard lock(mutex_);
    Timer* timer = FindTimer(id);
    // Disable, Enable and SetInterval bump generation, so a callback that touched its own timer
    // keeps the state it set.
    if (!timer || timer->generation != generation) continue;  // the callback set it up itself
    const auto after = Clock::now();
    // Missed ticks are skipped. With due at 1000 ms, an interval of 100 ms and the callback ending
    // at 1350, missed is 3 and the next due time is 1400: one tick ahead, not four in a row.
    const auto missed = (after - timer->due) / timer->interval;
    timer->due += timer->interval * (missed + 1);
  }
}

// Both condition variables are woken, so a Synchronize waiter whose task has not started can
// cancel and return false.
void MainLoop::Quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  wake_.notify_all();
  sync_done_.notify_all();
}

bool MainLoop::HasQuit() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

// loop_thread_ is atomic, so this compares without taking the mutex.
bool MainLoop::IsLoopThread() const { return loop_thread_.load() == std::this_thread::get_id(); }

MainLoop::Timer* MainLoop::FindTimer(TimerId id) {
  const auto it = timers_.find(id);
  return it == timers_.end() ? nullptr : &it->second;
}

// Counts from now and bumps generation, so a callback in progress leaves the new due time alone.
// It wakes the loop so that Run recomputes its sleep. The caller holds the mutex.
void MainLoop::Restart(Timer& timer) {
  timer.due = Clock::now() + timer.interval;
  ++timer.generation;
  wake_.notify_all();
}

MainLoop::TimerId MainLoop::AddTimer(Interval interval, Task callback, bool enabled) {
  std::lock_guard lock(mutex_);
  // Ids increase from 1.
  const TimerId id = next_timer_++;
  Timer& timer = timers_[id];
  timer.interval = interval;
  timer.callback = std::make_shared<Task>(std::move(callback));
  timer.enabled = enabled;
  Restart(timer);
  return id;
}

void MainLoop::SetInterval(TimerId id, Interval interval) {
  std::lock_guard lock(mutex_);
  if (Timer* timer = FindTimer(id)) {
    timer->interval = interval;
    Restart(*timer);
  }
}

void MainLoop::Enable(TimerId id) {
  std::lock_guard lock(mutex_);
  if (Timer* timer = FindTimer(id)) {
    timer->enabled = true;
    Restart(*timer);
  }
}

void MainLoop::Disable(TimerId id) {
  std::lock_guard lock(mutex_);
  if (Timer* timer = FindTimer(id)) {
    timer->enabled = false;
    // There is no Restart here, because a disabled timer is skipped when Run picks its wake-up.
    // The bumped generation keeps a running callback's reschedule from applying, and Enable starts
    // the countdown anew.
    ++timer->generation;
  }
}

bool MainLoop::IsEnabled(TimerId id) const {
  std::lock_guard lock(mutex_);
  const auto it = timers_.find(id);
  return it != timers_.end() && it->second.enabled;
}

size_t MainLoop::TimerCount() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

void MainLoop::RemoveTimer(TimerId id) {
  std::lock_guard lock(mutex_);
  // Removing a timer from inside its own callback is allowed: the running callback holds its own
  // shared_ptr, and RunDueTimers then finds no timer and skips rescheduling.
  timers_.erase(id);
}

void MainLoop::Post(Task task) {
  std::lock_guard lock(mutex_);
  // Run clears the queue when it ends and does not drain it again, so a task posted after Quit is
  // dropped here.
  if (quit_) return;
  tasks_.push_back(Posted{std::move(task), nullptr});
  wake_.notify_all();
}

bool MainLoop::Synchronize(const Task& task) { return Synchronize(task, std::stop_token{}); }

bool MainLoop::Synchronize(const Task& task, std::stop_token stop) {
  // Queueing on the loop thread would wait forever for this same thread, so the task runs at once.
  if (IsLoopThread()) {
    Protected(task);
    return true;
  }
  // Shared with the queued entry, so the state outlives this call when the entry is dropped
  // without running.
  auto state = std::make_shared<SyncState>(SyncState::kPending);
  // Wakes this waiter when its thread is asked to stop. Registered before the lock is taken,
  // because an already stopped token runs the callback at once.
  std::stop_callback on_stop(stop, [this] {
    std::lock_guard lock(mutex_);
    sync_done_.notify_all();
  });
  std::unique_lock lock(mutex_);
  // Nothing is queued when the loop has already quit or the stop has already come.
  if (quit_ || stop.stop_requested()) return false;
  // The task is referenced, not copied: this call does not return while the loop may run it.
  tasks_.push_back(Posted{[&task] { task(); }, state});
  wake_.notify_all();
  for (;;) {
    if (*state == SyncState::kDone) return true;
    // Only a pending task can be cancelled. Once RunPosted has marked it running, the waiter waits
    // for kDone even after a quit or stop, because the queued lambda refers to task.
    if (*state == SyncState::kPending && (quit_ || stop.stop_requested())) {
      *state = SyncState::kCancelled;
      return false;
    }
    sync_done_.wait(lock);
  }
}

}  // namespace vkt
