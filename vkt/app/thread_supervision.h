// ThreadSupervision: the transmission threads of the eight port slots and their supervision: the
// start-up creation, the replacement of a thread that has given no sign of service for 10
// minutes (a thread busy with a long transfer counts every answered frame as service, so only a
// thread that really stopped goes), and the port reset and day-type requests. A slot holds its
// thread by shared ownership: whoever took a copy (the master, the new-file watcher, the
// register) keeps a replaced thread alive until it lets go.
// Thread: any thread. Everything else: the main thread.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vkt {

class Clock;
class TEventLog;
class WorkerSync;
class transm;

class ThreadSupervision {
 public:
  static constexpr int kSlots = 8;
  using TimePoint = std::chrono::system_clock::time_point;

  struct Context {
    TEventLog& log;
    const Clock& clock;
    WorkerSync& sync;  // given up while a replaced thread is waited for
    // A started thread for a slot, as at start-up; throws when it cannot be made.
    std::function<std::shared_ptr<transm>(int slot)> newThread;
    std::function<std::string()> nowText;  // the window's current moment as text
  };

  explicit ThreadSupervision(Context context) : c_(std::move(context)) {}
  ThreadSupervision(const ThreadSupervision&) = delete;
  ThreadSupervision& operator=(const ThreadSupervision&) = delete;

  // Start-up: a thread for every slot; the first failure is logged and leaves the rest empty.
  void CreateThreads();
  // The thread of a slot, or null when the slot is empty; the caller shares its ownership.
  std::shared_ptr<transm> Thread(int slot) const;
  // Empties a slot and hands over the thread it held.
  std::shared_ptr<transm> TakeSlot(int slot);

  // The thread check: replaces, among the first slots, each running thread whose last service
  // lies 10 minutes or more before now.
  void CheckThreads(TimePoint now, int slots);
  // The port reset request of the first slots' threads.
  void RequestReset(int slots);
  // The day-type request of the first slots' running threads.
  void RequestDayType(int slots);
  // Stops every thread and waits for it; the slots keep them.
  void StopAll();
  int Replacements() const { return replacements_; }

 private:
  void Replace(int slot);
  std::shared_ptr<transm> Swap(int slot, std::shared_ptr<transm> thread);
  // An entry straight into the day log, past the queue.
  void WriteDirect(const std::string& text, int port);

  Context c_;
  mutable std::mutex slotsLock_;
  std::array<std::shared_ptr<transm>, kSlots> slots_{};
  int replacements_ = 0;
};

}  // namespace vkt
