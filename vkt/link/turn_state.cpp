/*
 * Implements both sides of a turn on shared atomics and one TransmEvents. The master wakes a
 * thread with the go event, and the thread ends the turn by clearing it. A transfer asks for
 * permission, then waits for either the permission or the serve-now event. Each step that may give
 * the master work rings the shared bell, when there is one.
 */
#include "vkt/link/turn_state.h"

#include <chrono>

namespace vkt {

int64_t TurnState::CounterMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---- the master

void TurnState::WakeUp(bool request) {
  // The request kind is stored before go is set, so a thread woken by go reads the kind of this
  // turn.
  request_.store(request);
  events_.Set(TransmEvents::kGo);
}

bool TurnState::IsServing(bool requested) const {
  if (!events_.IsSet(TransmEvents::kGo)) return false;
  const bool flagged = OnRequest();
  return requested ? flagged : !flagged;
}

void TurnState::WithdrawPermission(int limitMs) {
  permissionLimitMs_.store(limitMs);
  events_.Reset(TransmEvents::kPermission);
}

void TurnState::GrantPermission() {
  waiting_.store(false);
  events_.Set(TransmEvents::kPermission);
}

void TurnState::SetPause(int afterMs, int lengthMs) {
  pauseAfterMs_.store(afterMs);
  pauseLengthMs_.store(lengthMs);
  pauseStamp_.store(CounterMs());
}

void TurnState::SetPermissionRequestHandler(std::function<void(int, int64_t)> handler) {
  std::lock_guard lock(handlerLock_);
  permissionHandler_ = std::move(handler);
}

// ---- the thread

bool TurnState::WaitForTurn(std::stop_token stop, int limitMs) {
  if (limitMs < 0) return events_.WaitFor(TransmEvents::kGo, stop);
  // Both ids are kGo, so this is a timed wait on one event; kCount means the limit passed or stop
  // came.
  return events_.WaitForEither(TransmEvents::kGo, TransmEvents::kGo, limitMs, stop) == TransmEvents::kGo;
}

void TurnState::EndTurn() {
  events_.Reset(TransmEvents::kGo);
  request_.store(false);
  Ring();
}

int TurnState::DuePauseMs() const {
  const int length = pauseLengthMs_.load();
  // With afterMs 500 and lengthMs 200, the pause is due once 500 ms have passed since SetPause
  // stamped it, and it lasts 200 ms; a zero length means no pause.
  return length > 0 && MsSincePause() >= pauseAfterMs_.load() ? length : 0;
}

void TurnState::TakePause(int lengthMs, const std::function<void(int)>& sleep) {
  paused_.store(true);
  sleep(lengthMs);
  paused_.store(false);
  pauseLengthMs_.store(0);
  pauseAfterMs_.store(0);
  Ring();
}

void TurnState::BeginTransfer() {
  programming_.store(true);
  Ring();
}

int TurnState::AskPermission() {
  const int64_t stamp = CounterMs();
  requestStamp_.store(stamp);
  {
    std::lock_guard lock(handlerLock_);
    // The handler is called under handlerLock_, so SetPermissionRequestHandler cannot replace it
    // during a call.
    if (permissionHandler_) permissionHandler_(portIndex_, stamp);
  }
  waiting_.store(true);
  Ring();
  return permissionLimitMs_.load();
}

TurnState::Permission TurnState::AwaitPermission(int limitMs, std::stop_token stop) {
  switch (events_.WaitForEither(TransmEvents::kPermission, TransmEvents::kServeNow, limitMs, stop)) {
    case TransmEvents::kPermission: return Permission::kGranted;
    case TransmEvents::kServeNow: return Permission::kServeNow;
    default: return Permission::kTimedOut;
  }
}

void TurnState::EndNested() {
  nested_.store(false);
  events_.Reset(TransmEvents::kServeNow);
}

}  // namespace vkt
