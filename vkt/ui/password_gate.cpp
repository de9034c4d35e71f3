/*
 * Runs password checks on one worker thread and decides which checks may run. Check asks Refusal,
 * under the lock, whether the address is backing off or whether the token bucket or queue is full.
 * If not, it takes a token, queues the check and blocks on its future. The answer then clears the
 * address's record or counts a failure. Run queues other work with no limits. Stop refuses new
 * calls and joins the worker.
 */
#include "vkt/ui/password_gate.h"

#include <algorithm>
#include <cmath>
#include <future>

namespace vkt {

PasswordGate::PasswordGate(std::function<void(const std::string&)> failure, PasswordLimits limits)
    : failure_(std::move(failure)),
      limits_(limits),
      tokens_(limits.burst),
      refilled_(Clock::now()),
      worker_([this](std::stop_token stop) { Work(stop); }) {}

PasswordGate::~PasswordGate() { Stop(); }

void PasswordGate::Stop() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
  }
  worker_.request_stop();
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void PasswordGate::Work(std::stop_token stop) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(lock_);
      wake_.wait(lock, stop, [this] { return !jobs_.empty(); });
      // The queue is empty here only after a stop request. Queued jobs still run first, so callers
      // blocked in Check get their answers.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // A job sets its own promise, so a throwing check still answers its caller.
    job();
  }
}

void PasswordGate::Forget(Clock::time_point now) {
  std::erase_if(addresses_, [&](const auto& entry) { return now - entry.second.last > limits_.forget; });
  // The loop evicts the least recently seen addresses until there is room for one more. With 4096
  // remembered and a limit of 4096, one entry goes.
  while (addresses_.size() >= limits_.addresses) {
    auto oldest = std::min_element(addresses_.begin(), addresses_.end(),
                                   [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    addresses_.erase(oldest);
  }
}

void PasswordGate::Failed(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(lock_);
  Address& a = addresses_[address];
  a.last = now;
  ++a.failures;
  if (a.failures >= limits_.freeFailures) {
    // With the defaults, the 5th failure waits 1 s, the 6th 2 s, the 7th 4 s, and the 11th would
    // wait 64 s but is capped at 60. The cap of 16 doublings keeps the shift in range.
    const int doublings = std::min(a.failures - limits_.freeFailures, 16);
    const auto wait = std::min<std::chrono::seconds>(limits_.firstWait * (1 << doublings), limits_.maxWait);
    a.blockedUntil = now + wait;
  }
}

PasswordGate::Result PasswordGate::Check(const std::string& address, std::function<bool()> check) {
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> done = answer->get_future();
  {
    std::lock_guard lock(lock_);
    if (stopping_) return {Verdict::kBusy, 1};
    const Clock::time_point now = Clock::now();
    Forget(now);
    if (const Result refused = Refusal(address, now); refused.verdict != Verdict::kMatch) return refused;
    // Refusal has just refilled the bucket and found at least one token, so taking one here cannot
    // go below zero.
    tokens_ -= 1;
    jobs_.push_back([answer, check = std::move(check)] {
      try {
        answer->set_value(check());
      } catch (...) {
        answer->set_value(false);
      }
    });
  }
  wake_.notify_one();
  // The caller waits without the lock, so other addresses can be refused or queued meanwhile.
  const bool matched = done.get();
  const Clock::time_point now = Clock::now();
  if (matched) {
    std::lock_guard lock(lock_);
    // A match erases the address's record, so its failure count starts from zero again.
    addresses_.erase(address);
    return {Verdict::kMatch, 0};
  }
  Failed(address, now);
  if (failure_) failure_(address);
  return {Verdict::kNoMatch, 0};
}

PasswordGate::Result PasswordGate::Refusal(const std::string& address, Clock::time_point now) {
  // The remaining wait is rounded up: 1.2 s left gives 2.
  if (auto it = addresses_.find(address); it != addresses_.end() && it->second.blockedUntil > now)
    return {Verdict::kBackOff,
            static_cast<int>(std::chrono::ceil<std::chrono::seconds>(it->second.blockedUntil - now).count())};
  const double elapsed = std::chrono::duration<double>(now - refilled_).count();
  // With 1.5 s elapsed at 2 checks per second, 3 tokens are added, and the total is capped at the
  // burst of 4.
  tokens_ = std::min(limits_.burst, tokens_ + elapsed * limits_.checksPerSecond);
  refilled_ = now;
  if (tokens_ < 1 || jobs_.size() >= limits_.queue)
    return {Verdict::kBusy, std::max(1, static_cast<int>(std::ceil((1 - tokens_) / limits_.checksPerSecond)))};
  return {Verdict::kMatch, 0};
}

PasswordGate::Result PasswordGate::Peek(const std::string& address) {
  std::lock_guard lock(lock_);
  if (stopping_) return {Verdict::kBusy, 1};
  return Refusal(address, Clock::now());
}

bool PasswordGate::Run(std::function<void()> work) {
  {
    std::lock_guard lock(lock_);
    if (stopping_) return false;
    // Exceptions are swallowed so the worker thread keeps running for later jobs.
    jobs_.push_back([work = std::move(work)] {
      try {
        work();
      } catch (...) {
      }
    });
  }
  wake_.notify_one();
  return true;
}

}  // namespace vkt
