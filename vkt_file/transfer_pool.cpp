/*
 * Runs copy jobs on fixed worker threads. Queue appends to a shared queue under the mutex, and a
 * worker pops the job and runs it with its slot and a control that fills that slot's progress
 * atomics. The worker then pushes the outcome onto finished_, which Take hands back in one batch.
 */
#include "vkt_file/transfer_pool.h"

namespace vkt {

TransferPool::TransferPool(int slots, std::function<bool()> stop) : stop_(std::move(stop)) {
  // Progress records exist before any thread starts, since each worker takes its own at once;
  // slots count from 1.
  for (int i = 0; i < slots; ++i) progress_.push_back(std::make_unique<SlotProgress>());
  for (int i = 0; i < slots; ++i) threads_.emplace_back([this, i] { Work(i + 1); });
}

TransferPool::~TransferPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_.notify_all();
  // Workers return only once the queue is empty, so queued jobs still run before the join.
  for (auto& t : threads_) t.join();
}

void TransferPool::Queue(size_t id, Job job) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(id, std::move(job));
  }
  ++busy_;
  work_.notify_one();
}

std::vector<std::pair<size_t, CopyOutcome>> TransferPool::Take(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  done_.wait_for(lock, wait, [this] { return !finished_.empty(); });
  std::vector<std::pair<size_t, CopyOutcome>> out;
  out.swap(finished_);
  // Busy counts a job from Queue until Take returns it, so it includes outcomes waiting here. A
  // timeout returns an empty list.
  busy_ -= out.size();
  return out;
}

std::pair<long long, long long> TransferPool::Progress() const {
  // Reports the lowest-numbered active slot that has a size.
  for (const auto& p : progress_)
    if (p->active && p->size > 0) return {p->done.load(), p->size.load()};
  return {0, 0};
}

void TransferPool::Work(int slot) {
  SlotProgress& mine = *progress_[static_cast<size_t>(slot - 1)];
  TransferControl control;
  control.stop = stop_;
  control.progress = [&mine](long long done, long long size) {
    mine.size = size;
    mine.done = done;
  };
  for (;;) {
    std::pair<size_t, Job> job;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Cleared for each job so a new copy never shows the previous copy's bytes.
    mine.done = 0;
    mine.size = 0;
    mine.active = true;
    CopyOutcome outcome;
    try {
      outcome = job.second(slot, control);
    } catch (const std::exception& e) {
      outcome = CopyOutcome::Failed(CopyOutcome::kOther, e.what());
    } catch (...) {
      outcome = CopyOutcome::Failed(CopyOutcome::kOther, "Exception in KopiujPlik() - Memory->Desitination section");
    }
    mine.active = false;
    {
      std::lock_guard lock(mutex_);
      finished_.emplace_back(job.first, std::move(outcome));
    }
    done_.notify_one();
  }
}

}  // namespace vkt
