// The main thread's event loop: timers in the manner of the platform's window timers, posted
// tasks, and Synchronize, which runs a task on the loop thread for a worker and waits for it.
// Any thread; timer callbacks and tasks run on the loop thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace vkt {

class MainLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = int;
  using Interval = std::chrono::milliseconds;

  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Runs the loop on the calling thread until Quit(). Runs once: a loop that has quit stays quit.
  void Run();
  // Ends Run() after the task or callback in progress; posted tasks not yet run are dropped.
  void Quit();
  bool HasQuit() const;
  bool IsLoopThread() const;

  // A timer calls back every interval while enabled. Enabling or changing the interval starts
  // the countdown anew; ticks missed while the loop was busy are not made up. A callback never
  // overlaps itself and may disable, re-enable, retime or remove its own timer. An interval of
  // 0 never fires.
  TimerId AddTimer(Interval interval, Task callback, bool enabled = true);
  void SetInterval(TimerId id, Interval interval);
  void Enable(TimerId id);
  void Disable(TimerId id);
  bool IsEnabled(TimerId id) const;
  void RemoveTimer(TimerId id);
  // Timers added and not removed yet (an owner that goes must remove its own).
  size_t TimerCount() const;

  // Runs task on the loop thread later; dropped once the loop has quit.
  void Post(Task task);

  // Runs task on the loop thread and waits until it has run; on the loop thread it runs at once.
  // Returns false, without running the task, when the loop quits first or, in the second form,
  // when stop is requested first (so a thread being stopped never hangs on the main thread).
  bool Synchronize(const Task& task);
  bool Synchronize(const Task& task, std::stop_token stop);

  // Where exceptions thrown by tasks and callbacks are reported; the loop goes on. By default
  // they go to standard error.
  void SetErrorHandler(std::function<void(const std::string&)> handler);

 private:
  using Clock = std::chrono::steady_clock;

  struct Timer {
    Interval interval;
    std::shared_ptr<Task> callback;
    bool enabled;
    Clock::time_point due;
    unsigned generation = 0;  // changes whenever the timer is touched, also from its callback
  };

  enum class SyncState { kPending, kRunning, kDone, kCancelled };
  struct Posted {
    Task task;
    std::shared_ptr<SyncState> sync;  // set for Synchronize
  };

  void RunPosted(Posted& posted);
  void RunDueTimers();
  void Protected(const Task& task);
  Timer* FindTimer(TimerId id);
  void Restart(Timer& timer);

  mutable std::mutex mutex_;
  std::condition_variable wake_;       // the loop: new task, timer change or quit
  std::condition_variable sync_done_;  // waiters in Synchronize
  std::deque<Posted> tasks_;
  std::map<TimerId, Timer> timers_;
  TimerId next_timer_ = 1;
  bool quit_ = false;
  std::atomic<std::thread::id> loop_thread_{};
  std::function<void(const std::string&)> on_error_;
};

}  // namespace vkt
