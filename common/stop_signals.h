// StopSignals: SIGTERM and SIGINT taken by a thread of their own, which sleeps until one comes
// or the object goes (no wake-up in between). The signals are blocked in the constructing
// thread, and so in every thread started after it, so that only this one takes them.
// Construction and destruction: the owner's thread; the callback runs on the watching thread.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace vkt {

class StopSignals {
 public:
  // onSignal runs once, for the first signal; the watcher ends after it.
  explicit StopSignals(std::function<void()> onSignal);
  // Ends the watcher (a signal that comes later stays pending, still blocked).
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void Watch();

  std::function<void()> onSignal_;
  sigset_t set_{};
  std::atomic<bool> ending_{false};
  int signals_ = -1;  // signalfd
  int end_ = -1;      // eventfd, written by the destructor
  std::thread watcher_;
};

}  // namespace vkt
