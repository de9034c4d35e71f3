// What the master transmission sees of one transmission thread: the coordination operations
// and the few flags and counters it reads or keeps there. The thread's turn state (TurnState)
// implements it; tests of the master use small fakes of their own.
// Any thread: every member is an event or a whole byte/word read and written without a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vkt {

class TransmPort {
 public:
  virtual ~TransmPort() = default;

  virtual void WakeUp(bool request) = 0;
  // requested: a turn on request or a nested turn; otherwise a normal turn.
  virtual bool IsServing(bool requested) const = 0;
  virtual void WithdrawPermission(int limitMs) = 0;
  virtual void GrantPermission() = 0;
  virtual bool AwaitsPermission() const = 0;
  virtual int PortIndex() const = 0;
  virtual void AskToServe() = 0;
  virtual int64_t MsSinceRequest() const = 0;
  virtual bool IsPaused() const = 0;
  virtual void SetPause(int afterMs, int lengthMs) = 0;
  virtual int64_t MsSincePause() const = 0;
  virtual int ServiceWindowMs(bool single) const = 0;
  virtual bool PortOpen() const = 0;

  // Read by the master; the thread sets them.
  virtual bool Programming() const = 0;
  virtual bool Waiting() const = 0;

  // Kept by the master only (the thread's constructor clears the grant count).
  virtual int GrantCount() const = 0;
  virtual void SetGrantCount(int count) = 0;
  virtual uint8_t WakeRecency() const = 0;
  virtual void SetWakeRecency(uint8_t value) = 0;
  virtual uint8_t TurnRecency() const = 0;
  virtual void SetTurnRecency(uint8_t value) = 0;

  // Called by a transfer that lacks permission: (port index, request stamp in ms of the
  // steady counter). Installed by the master at its start.
  virtual void SetPermissionRequestHandler(std::function<void(int, int64_t)> handler) = 0;
};

// A port whose owner keeps it alive for as long as the master may reach it (tests, benchmarks),
// handed out without shared ownership.
inline std::shared_ptr<TransmPort> Unowned(TransmPort* port) { return {std::shared_ptr<TransmPort>(), port}; }

}  // namespace vkt
