// A stand-in transmission thread for the master's tests. It keeps the coordination state the way
// the real thread does and, stepped once per master iteration, plays a port's life: a woken turn
// lasts a set number of steps; a transfer sends a block a step, asks for permission when it was
// withdrawn, serves its group when told to and gives up waiting after its limit.
// One test thread, or the master's thread while the test only reads the counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "vkt/link/transm_port.h"

namespace vkt::testing {

// Milliseconds that move only when the test moves them.
struct StepClock {
  std::atomic<int64_t> ms{1'000'000};
  int64_t Now() const { return ms.load(); }
};

class FakePort : public TransmPort {
 public:
  FakePort(int index, StepClock& clock) : index_(index), clock_(clock) {}

  // ---- TransmPort
  void WakeUp(bool request) override {
    Throw();
    request_ = request;
    go_ = true;
    (request ? requestWakeUps : normalWakeUps)++;
    turnLeft_ = request ? requestTurnSteps : turnSteps;
  }
  bool IsServing(bool requested) const override {
    Throw();
    if (!go_) return false;
    const bool flagged = request_ || nested_;
    return requested ? flagged : !flagged;
  }
  void WithdrawPermission(int limitMs) override {
    limitMs_ = limitMs;
    permission_ = false;
    withdrawals++;
  }
  void GrantPermission() override {
    if (waiting_) waitLengths.push_back(clock_.Now() - requestStamp_);
    waiting_ = false;
    permission_ = true;
    grants++;
  }
  bool AwaitsPermission() const override { return !permission_; }
  int PortIndex() const override { return index_; }
  void AskToServe() override { serveNow_ = true; }
  int64_t MsSinceRequest() const override { return clock_.Now() - requestStamp_; }
  bool IsPaused() const override { return paused; }
  void SetPause(int afterMs, int lengthMs) override { pauses++; }
  int64_t MsSincePause() const override { return 0; }
  int ServiceWindowMs(bool single) const override { return windowMs; }
  bool PortOpen() const override { return open; }
  bool Programming() const override {
    Throw();
    return programming_;
  }
  bool Waiting() const override { return waiting_; }
  int GrantCount() const override { return grantCount_; }
  void SetGrantCount(int count) override { grantCount_ = count; }
  uint8_t WakeRecency() const override { return wakeRecency_; }
  void SetWakeRecency(uint8_t value) override { wakeRecency_ = value; }
  uint8_t TurnRecency() const override { return turnRecency_; }
  void SetTurnRecency(uint8_t value) override { turnRecency_ = value; }
  void SetPermissionRequestHandler(std::function<void(int, int64_t)> handler) override {
    handler_ = std::move(handler);
  }

  // ---- the port's life
  // A transfer inside a normal turn, as the group service runs one.
  void StartTransfer() {
    go_ = true;
    request_ = false;
    programming_ = true;
    turnLeft_ = -1;
  }
  void EndTransfer() {
    programming_ = false;
    go_ = false;
  }
  // On the air: polling, or a transfer that is sending (not sitting in its permission wait).
  bool OnAir() const { return go_ && !(programming_ && waiting_ && !nested_); }
  bool HasHandler() const { return static_cast<bool>(handler_); }

  void Step() {
    if (programming_) {
      TransferStep();
      return;
    }
    if (go_ && turnLeft_ > 0 && --turnLeft_ == 0) {
      go_ = false;
      request_ = false;
    }
  }

  // Settings and counters the tests read.
  std::atomic<bool> open{true};
  std::atomic<bool> paused{false};
  std::atomic<int> windowMs{50};
  std::atomic<int> turnSteps{3};        // steps of a normal turn; 0: until the test ends it
  std::atomic<int> requestTurnSteps{3};
  std::atomic<int> nestedSteps{3};
  std::atomic<int> normalWakeUps{0};
  std::atomic<int> requestWakeUps{0};
  std::atomic<int> withdrawals{0};
  std::atomic<int> grants{0};
  std::atomic<int> pauses{0};
  std::atomic<int> nestedTurns{0};
  std::atomic<int> blocks{0};
  std::atomic<int> timeouts{0};
  std::atomic<bool> fail{false};  // every coordination call throws
  std::atomic<bool> failWithoutMessage{false};
  std::vector<int64_t> requestTimes;  // clock of each permission request
  std::vector<int64_t> waitLengths;   // ms from each request to its permission

 private:
  void Throw() const {
    if (failWithoutMessage) throw 7;
    if (fail) throw std::runtime_error("port gone");
  }

  void TransferStep() {
    if (nested_) {
      if (--nestedLeft_ == 0) {
        nested_ = false;
        serveNow_ = false;
      }
      return;
    }
    if (waiting_) {
      // The real thread prefers the permission when both events are set.
      if (serveNow_) {
        nested_ = true;
        nestedLeft_ = nestedSteps;
        nestedTurns++;
      } else if (limitMs_ >= 0 && clock_.Now() - requestStamp_ > limitMs_) {
        timeouts++;
        GrantPermission();
      }
      return;
    }
    if (!permission_) {
      requestStamp_ = clock_.Now();
      requestTimes.push_back(requestStamp_);
      if (handler_) handler_(index_, requestStamp_);
      waiting_ = true;
      return;
    }
    blocks++;
  }

  const int index_;
  StepClock& clock_;
  std::function<void(int, int64_t)> handler_;
  std::atomic<bool> go_{false};
  std::atomic<bool> request_{false};
  std::atomic<bool> nested_{false};
  std::atomic<bool> permission_{true};
  std::atomic<bool> serveNow_{false};
  std::atomic<bool> programming_{false};
  std::atomic<bool> waiting_{false};
  std::atomic<int> grantCount_{0};
  std::atomic<uint8_t> wakeRecency_{0};
  std::atomic<uint8_t> turnRecency_{0};
  std::atomic<int> limitMs_{-1};
  std::atomic<int64_t> requestStamp_{0};
  int turnLeft_ = 0;
  int nestedLeft_ = 0;
};

}  // namespace vkt::testing
