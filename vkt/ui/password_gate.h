// Password and key checks of the console, off the main loop: one worker thread runs every hash,
// so a guessing flood costs at most one core and never stalls the timers. In front of the worker,
// each client address backs off after repeated failures, a global rate limit caps the checks
// across all addresses, and the queue is short; a refused attempt costs no hash at all.
// Any thread; Check blocks its caller (an HTTP thread) until the worker has answered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vkt {

struct PasswordLimits {
  int freeFailures = 5;                      // failures of one address before it backs off
  std::chrono::seconds firstWait{1};         // then 1, 2, 4 ... seconds
  std::chrono::seconds maxWait{60};          // and never more than this
  std::chrono::minutes forget{15};           // a quiet address starts afresh
  double checksPerSecond = 2;                // all addresses together
  double burst = 4;                          // checks allowed at once after a quiet spell
  size_t queue = 4;                          // checks waiting for the worker
  size_t addresses = 4096;                   // addresses remembered at most
};

class PasswordGate {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Verdict { kMatch, kNoMatch, kBackOff, kBusy };
  struct Result {
    Verdict verdict = Verdict::kBusy;
    int retryAfterSeconds = 0;  // for kBackOff and kBusy
  };

  // failure(address): each failed check, for the log.
  explicit PasswordGate(std::function<void(const std::string& address)> failure, PasswordLimits limits = {});
  PasswordGate() = delete;
  ~PasswordGate();
  PasswordGate(const PasswordGate&) = delete;
  PasswordGate& operator=(const PasswordGate&) = delete;

  // Runs check (which may hash) on the worker unless the address must wait or the gate is full.
  Result Check(const std::string& address, std::function<bool()> check);
  // Queues work that is not a guess (hashing a new password, the start-up check) for the worker
  // and returns at once. False when the gate is stopping.
  bool Run(std::function<void()> work);
  // Whether Check would turn the address away now (kBackOff or kBusy), without using anything up;
  // kMatch when it would run the check.
  Result Peek(const std::string& address);
  void Stop();

 private:
  struct Address {
    int failures = 0;
    Clock::time_point blockedUntil{};
    Clock::time_point last{};
  };
  void Work(std::stop_token stop);
  void Forget(Clock::time_point now);
  void Failed(const std::string& address, Clock::time_point now);
  // Under lock_: the refusal Check would give now, or kMatch; refills the bucket.
  Result Refusal(const std::string& address, Clock::time_point now);

  std::function<void(const std::string&)> failure_;
  const PasswordLimits limits_;
  std::mutex lock_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> jobs_;
  std::map<std::string, Address> addresses_;
  double tokens_;
  Clock::time_point refilled_;
  bool stopping_ = false;
  std::jthread worker_;
};

}  // namespace vkt
