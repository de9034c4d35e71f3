/*
 * Measures the CPU cost of waking serial ports on a fixed pace with no device work in between. It
 * opens eight raw pseudo-terminal pairs. A drain thread empties their far ends, and one Serve
 * thread per port sleeps on its own condition variable until the pacing thread gives it a turn.
 * The `busy` flag passes each turn from the pacer to the port and back. After a one-second
 * warm-up, per-thread CPU clocks of the pacer and port threads are sampled twice.
 */
#include "bench/assembly/pace_floor.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vkt::bench {
namespace {

using namespace std::chrono_literals;
constexpr int kPorts = 8;

// Reads the thread's own CPU clock; it yields 0 when the clock cannot be obtained or read, which
// lowers the summed total.
double ThreadCpuSeconds(pthread_t thread) {
  clockid_t clock;
  timespec ts{};
  if (::pthread_getcpuclockid(thread, &clock) != 0 || ::clock_gettime(clock, &ts) != 0) return 0;
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Port {
  int line = -1, far = -1;
  std::mutex mutex;
  std::condition_variable go;
  bool woken = false;  // under mutex
  // Set by the pacer before a wake and cleared by Serve only after the answer wait, so a port
  // never gets a second turn while one is running.
  std::atomic<bool> busy{false};
  std::thread thread;
};

void Serve(Port& port, const std::atomic<bool>& stop) {
  const unsigned char query[31] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x02, 0xFF, 0x01};
  for (;;) {
    {
      std::unique_lock lock(port.mutex);
      // The predicate guards against spurious wake-ups, and resetting `woken` makes one notify buy
      // exactly one query cycle.
      port.go.wait(lock, [&] { return port.woken || stop; });
      port.woken = false;
    }
    if (stop) return;
    ::tcflush(port.line, TCIFLUSH);
    // A failed write ends this port's thread; shutdown still joins it normally.
    if (::write(port.line, query, sizeof query) < 0) return;
    ::tcdrain(port.line);
    pollfd answer{port.line, POLLIN, 0};
    ::poll(&answer, 1, 29);
    port.busy = false;
  }
}

}  // namespace

double PaceFloorPercent(int seconds) {
  std::array<Port, kPorts> ports;
  std::atomic<bool> stop{false};
  for (Port& port : ports) {
    if (::openpty(&port.far, &port.line, nullptr, nullptr, nullptr) != 0) return -1;
    termios raw{};
    ::tcgetattr(port.line, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(port.line, TCSANOW, &raw);
  }
  // The far ends swallow the queries, as the simulator does; this thread is not counted.
  std::thread swallow([&] {
    std::vector<pollfd> fds;
    for (Port& port : ports) fds.push_back({port.far, POLLIN, 0});
    char sink[512];
    while (!stop) {
      if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (const pollfd& fd : fds)
        if (fd.revents & POLLIN) (void)!::read(fd.fd, sink, sizeof sink);
    }
  });
  // std::ref is needed because std::thread copies its arguments, and Port holds a mutex and cannot
  // be copied.
  for (Port& port : ports) port.thread = std::thread(Serve, std::ref(port), std::cref(stop));
  std::thread pace([&] {
    // The sleep sits in the loop's increment, so a `continue` on a busy port still waits 10 ms
    // before looking again.
    for (int next = 0; !stop; std::this_thread::sleep_for(10ms)) {
      Port& port = ports[next];
      if (port.busy) continue;
      // The turn moves to the next port only when this one was idle, so one slow port holds up the
      // round.
      next = (next + 1) % kPorts;
      port.busy = true;
      {
        std::lock_guard lock(port.mutex);
        port.woken = true;
      }
      port.go.notify_one();
    }
  });
  const auto cpu = [&] {
    double total = ThreadCpuSeconds(pace.native_handle());
    for (Port& port : ports) total += ThreadCpuSeconds(port.thread.native_handle());
    return total;
  };
  std::this_thread::sleep_for(1s);
  const double before = cpu();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double used = cpu() - before;
  stop = true;
  pace.join();
  for (Port& port : ports) {
    {
      // Taking and releasing the mutex after `stop` is set means Serve is either already blocked
      // in wait, where the notify reaches it, or has not yet checked its predicate, where it sees
      // `stop`; without this the wake-up could be lost.
      std::lock_guard lock(port.mutex);
    }
    port.go.notify_one();
    port.thread.join();
  }
  swallow.join();
  for (Port& port : ports) {
    ::close(port.line);
    ::close(port.far);
  }
  // For example, 0.3 CPU seconds used over 20 seconds gives 1.5 percent of one core.
  return 100.0 * used / seconds;
}

}  // namespace vkt::bench
