/*
 * The constructor blocks SIGTERM and SIGINT, opens a signalfd for them and an eventfd for
 * shutdown, and starts Watch. Watch sleeps in poll on both descriptors; a signal read from the
 * signalfd runs the callback once and ends the thread. The destructor writes the eventfd, joins
 * the thread and then closes both descriptors. If either descriptor failed to open, Watch waits in
 * sigtimedwait in 200 ms steps instead and ends when ending_ is set.
 */
#include "common/stop_signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vkt {

StopSignals::StopSignals(std::function<void()> onSignal) : onSignal_(std::move(onSignal)) {
  sigemptyset(&set_);
  sigaddset(&set_, SIGTERM);
  sigaddset(&set_, SIGINT);
  // Blocked before the thread starts, so the watcher inherits the mask. The signals then stay
  // pending for signalfd or sigtimedwait instead of taking their default action.
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  signals_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
  end_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  watcher_ = std::thread([this] { Watch(); });
}

StopSignals::~StopSignals() {
  // The flag is for the fallback loop, which does not watch the eventfd.
  ending_.store(true);
  const uint64_t one = 1;
  if (end_ >= 0 && ::write(end_, &one, sizeof one) < 0) {
    // An eventfd write fails only when its counter is full, which one write cannot reach.
  }
  if (watcher_.joinable()) watcher_.join();
  if (signals_ >= 0) ::close(signals_);
  if (end_ >= 0) ::close(end_);
}

void StopSignals::Watch() {
  if (signals_ < 0 || end_ < 0) {
    // No descriptors to sleep on: look for a signal in short waits instead.
    const timespec pause{0, 200'000'000};
    while (!ending_.load()) {
      if (sigtimedwait(&set_, nullptr, &pause) > 0) {
        if (onSignal_) onSignal_();
        return;
      }
    }
    return;
  }
  for (;;) {
    pollfd fds[2] = {{signals_, POLLIN, 0}, {end_, POLLIN, 0}};
    // An interrupted poll is retried; any other poll failure ends the watcher without running the
    // callback.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The end event wins over a signal that arrives at the same moment.
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    // A failed or short read goes back to poll without running the callback.
    if (fds[0].revents != 0 && ::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (onSignal_) onSignal_();
      return;
    }
  }
}

}  // namespace vkt
