// TurnState: what the master transmission steers in a transmission thread, and all it sees of it.
// The go, permission and serve-now events, the request and nested flags, the pause, the transfer's
// programming and waiting flags with its request stamp and wait limit, the grant count and the
// two recency bytes that only the master writes, whether the port is open, and the length of the
// thread's next presence round, which its owner tells. The operations that may give the master work (a turn or a
// pause ends, a transfer begins or asks for permission, a thread or its port becomes ready) ring
// the threads' shared bell, on which the master sleeps while no port wants anything.
// Any thread: the master's operations (TransmPort) and the readers. The thread's own operations
// (WaitForTurn … SetPortOpen): its own transmission thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <utility>

#include "vkt/link/transm_events.h"
#include "vkt/link/transm_port.h"
#include "vkt/link/turn_bell.h"

namespace vkt {

class TurnState : public TransmPort {
 public:
  // What a transfer that asked for permission got.
  enum class Permission { kGranted, kServeNow, kTimedOut };

  // bell: may be null (nobody listens). serviceWindow: ServiceWindowMs's answer, from any thread.
  TurnState(int portIndex, TurnBell* bell, std::function<int(bool single)> serviceWindow)
      : portIndex_(portIndex), bell_(bell), serviceWindow_(std::move(serviceWindow)) {}

  // ---- TransmPort (the master)
  void WakeUp(bool request) override;
  bool IsServing(bool requested) const override;
  void WithdrawPermission(int limitMs) override;
  void GrantPermission() override;
  bool AwaitsPermission() const override { return !events_.IsSet(TransmEvents::kPermission); }
  int PortIndex() const override { return portIndex_; }
  void AskToServe() override { events_.Set(TransmEvents::kServeNow); }
  int64_t MsSinceRequest() const override { return CounterMs() - requestStamp_.load(); }
  bool IsPaused() const override { return paused_.load(); }
  void SetPause(int afterMs, int lengthMs) override;
  int64_t MsSincePause() const override { return CounterMs() - pauseStamp_.load(); }
  bool Programming() const override { return programming_.load(); }
  bool Waiting() const override { return waiting_.load(); }
  int GrantCount() const override { return grantCount_.load(); }
  void SetGrantCount(int count) override { grantCount_.store(count); }
  uint8_t WakeRecency() const override { return wakeRecency_.load(); }
  void SetWakeRecency(uint8_t value) override { wakeRecency_.store(value); }
  uint8_t TurnRecency() const override { return turnRecency_.load(); }
  void SetTurnRecency(uint8_t value) override { turnRecency_.store(value); }
  void SetPermissionRequestHandler(std::function<void(int, int64_t)> handler) override;
  int ServiceWindowMs(bool single) const override { return serviceWindow_(single); }
  bool PortOpen() const override { return portOpen_.load(); }

  // ---- the thread
  // Waits for the go event (limit negative: without limit) or stop; true when a turn was given.
  bool WaitForTurn(std::stop_token stop, int limitMs = -1);
  // The running turn was asked for by the master, or a waiting transfer serves its group in
  // between: its presence query asks for location answers only.
  bool OnRequest() const { return request_.load() || nested_.load(); }
  // Clears the go event and the request flag: the turn is over.
  void EndTurn();
  // The pause the master set, once due: its length in ms, or 0.
  int DuePauseMs() const;
  // Marks the thread paused for the length sleep does, then clears the pause.
  void TakePause(int lengthMs, const std::function<void(int)>& sleep);
  void BeginTransfer();
  void EndTransfer() { programming_.store(false); }
  // Stamps the request, tells the master's handler and sets the waiting flag; the wait limit.
  int AskPermission();
  // Waits up to limit (negative: without limit) for the permission or a serve-now.
  Permission AwaitPermission(int limitMs, std::stop_token stop);
  void BeginNested() { nested_.store(true); }
  // The group served in between is done: the serve-now event is cleared.
  void EndNested();
  // The thread finished its start-up, or its port came back: the master may wake it (again).
  void ReadyForTurns() { Ring(); }
  void SetPortOpen(bool open) { portOpen_.store(open); }

  // Steady milliseconds, the counter of the request and pause stamps.
  static int64_t CounterMs();

 private:
  void Ring() {
    if (bell_) bell_->Ring();
  }

  const int portIndex_;
  TurnBell* const bell_;
  const std::function<int(bool)> serviceWindow_;
  TransmEvents events_;
  std::atomic<bool> request_{false};
  std::atomic<bool> nested_{false};
  std::atomic<bool> programming_{false};
  std::atomic<bool> waiting_{false};
  std::atomic<int> permissionLimitMs_{-1};
  std::atomic<int64_t> requestStamp_{0};
  std::atomic<int> pauseAfterMs_{0};
  std::atomic<int> pauseLengthMs_{0};
  std::atomic<bool> paused_{false};
  std::atomic<int64_t> pauseStamp_{0};
  std::atomic<int> grantCount_{0};
  std::atomic<uint8_t> wakeRecency_{0};
  std::atomic<uint8_t> turnRecency_{0};
  std::atomic<bool> portOpen_{false};
  std::mutex handlerLock_;
  std::function<void(int, int64_t)> permissionHandler_;
};

}  // namespace vkt
