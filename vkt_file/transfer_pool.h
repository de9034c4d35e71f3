// Runs up to N copies at once, each on a thread of its own bound to one slot (1..N), and hands
// their outcomes back to the thread that queued them. Each slot shows the progress of its copy.
// Queue, Take, Busy, Progress: the copy thread only; jobs run on the pool's threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "vkt_file/sync_side.h"

namespace vkt {

class TransferPool {
 public:
  // A job gets its slot and the control to report its bytes through.
  using Job = std::function<CopyOutcome(int slot, const TransferControl& control)>;

  TransferPool(int slots, std::function<bool()> stop);
  // Lets the queued jobs finish, then joins.
  ~TransferPool();
  TransferPool(const TransferPool&) = delete;
  TransferPool& operator=(const TransferPool&) = delete;

  int Slots() const { return static_cast<int>(threads_.size()); }
  // Jobs queued and not yet taken back.
  size_t Busy() const { return busy_; }
  void Queue(size_t id, Job job);
  // Finished jobs; waits up to wait for the first one.
  std::vector<std::pair<size_t, CopyOutcome>> Take(std::chrono::milliseconds wait);
  // Bytes done and size of the oldest copy under way (0, 0 when none reports).
  std::pair<long long, long long> Progress() const;

 private:
  struct SlotProgress {
    std::atomic<long long> done{0};
    std::atomic<long long> size{0};
    std::atomic<bool> active{false};
  };
  void Work(int slot);

  const std::function<bool()> stop_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<std::pair<size_t, Job>> queue_;
  std::vector<std::pair<size_t, CopyOutcome>> finished_;
  bool closing_ = false;
  size_t busy_ = 0;
  std::vector<std::unique_ptr<SlotProgress>> progress_;
  std::vector<std::thread> threads_;
};

}  // namespace vkt
