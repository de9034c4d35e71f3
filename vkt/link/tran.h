// transm: the transmission thread of one port. It sleeps until the master transmission wakes it,
// serves one group (ObsluzGrupe: the presence rounds, then the vehicles' tasks) and sleeps again.
// It owns the port's shared things (PortContext: serial line, frame link, answer table, file-set
// manager), the two halves of the group service, and the turn state through which the master
// steers it; it keeps the thread's loop, its start-up and end, and the port's resets.
// Construction, Start, Stop, RequestReset, RequestDayType, RefreshSets, Running, LastService and
// the readers: any thread (the owner). Turn(): any thread, as TurnState says. Everything else:
// its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "common/clock.h"
#include "common/worker_thread.h"
#include "vkt/link/port_context.h"
#include "vkt/link/port_opening.h"
#include "vkt/link/presence_rounds.h"
#include "vkt/link/transmission_context.h"
#include "vkt/link/turn_state.h"
#include "vkt/link/vehicle_tasks.h"

namespace vkt {

class TPortInfo;
struct RefreshHooks;

class transm final : public WorkerThread {
 public:
  // com: PortCom<p>; port: 1 … 8. Opens the port (the panel caption follows).
  transm(TPortInfo* panel, TransmissionContext& ctx, int com, int port);
  ~transm() override;
  transm(const transm&) = delete;
  transm& operator=(const transm&) = delete;

  // Start, Terminate and WaitFor come from WorkerThread. Stop asks the loop to end, wakes it and
  // waits for it.
  void Stop();

  // What the master steers and reads (the thread's TransmPort).
  TurnState& Turn() { return turn_; }
  const TurnState& Turn() const { return turn_; }
  bool PortOpen() const { return turn_.PortOpen(); }
  bool Programming() const { return turn_.Programming(); }

  // ---- For the supervision and the timers
  bool Running() const { return running_.load(); }
  // The end of the last turn or the last answered frame, whichever came later.
  Clock::time_point LastService() const { return Clock::time_point(lastService_.load()); }
  void RequestReset() { resetRequest_.store(true); }
  bool ResetPending() const { return resetRequest_.load(); }
  void RequestDayType() { dayTypeRequest_.store(true); }
  // Has the thread refresh its own file sets between two turns (on the main thread, as its
  // start-up scan does, so the thread never reads them while they change) and waits at most
  // limit for the outcome; nullopt when the thread did not get to it in time (it still will).
  std::optional<bool> RefreshSets(bool regenerateMp3, bool log, std::chrono::milliseconds limit);
  int Port() const { return port_.number; }
  int Com() const { return com_; }
  uint8_t MastersGroup() const { return port_.groups.Masters(); }
  uint8_t DayTypeByte() const { return port_.dayType.load(); }
  // The step the running group service has reached (exception messages).
  int Step() const { return port_.step.load(); }

 private:
  void Execute(std::stop_token stop) override;
  bool StartUp();
  void ServeTurn();
  void ObsluzGrupe(int group, int rounds);
  void ComputeDayType();
  void ServeRefreshRequest();
  // Raises the calling thread's priority (nice kRaisedNice) where allowed.
  void RaisePriority();
  static constexpr int kRaisedNice = -10;
  // The register walk of this thread's refreshes (the per-vehicle advertisement rule).
  RefreshHooks SetsRefreshHooks() const;
  bool Sleep(int ms) { return WorkerThread::Sleep(std::chrono::milliseconds(ms)); }
  PortOpening Opening() const;
  // Tries to reopen a port whose device went away until it is back; false when the thread ends.
  bool AwaitDevice();
  void ClosePortAtEnd();

  TransmissionContext& ctx_;
  const TKonfiguracja& cfg_;
  const int com_;
  TurnState turn_;
  PortContext port_;
  PresenceRounds presence_;
  VehicleTasks tasks_;

  std::atomic<bool> running_{false};
  std::atomic<Clock::time_point::duration> lastService_{};
  std::atomic<bool> resetRequest_{false};
  std::atomic<bool> dayTypeRequest_{false};
  struct RefreshRequest {
    bool pending = false;
    bool regenerateMp3 = false;
    bool log = false;
    uint64_t asked = 0;
    uint64_t served = 0;
    bool changed = false;
  };
  std::mutex refreshMutex_;
  std::condition_variable refreshDone_;
  RefreshRequest refresh_;
};

// The thread's turn state as the master holds it: the hold keeps the whole thread alive.
inline std::shared_ptr<TransmPort> TurnOf(const std::shared_ptr<transm>& thread) {
  return thread ? std::shared_ptr<TransmPort>(thread, &thread->Turn()) : nullptr;
}

}  // namespace vkt
