// A fixed number of threads that run queued jobs, with a bounded queue: a job beyond it is
// refused at once rather than queued without end. Stop runs what is queued, then joins.
// Any thread; Stop and the destructor: the owner's.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vkt {

class BoundedWorkers {
 public:
  BoundedWorkers(size_t threads, size_t queue) : count_(threads), queue_(queue) {
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~BoundedWorkers() { Stop(); }
  BoundedWorkers(const BoundedWorkers&) = delete;
  BoundedWorkers& operator=(const BoundedWorkers&) = delete;

  // False when the queue is full or the workers are stopping.
  bool Post(std::function<void()> job) {
    {
      std::lock_guard lock(lock_);
      // Threads without a job take what is queued at once (a thread still starting counts as
      // one): only jobs beyond them wait in the queue.
      if (stopping_ || jobs_.size() + busy_ >= queue_ + count_) return false;
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
  }

  void Stop() {
    {
      std::lock_guard lock(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(lock_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        ++busy_;
      }
      job();
      std::lock_guard lock(lock_);
      --busy_;
    }
  }

  const size_t count_;
  const size_t queue_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  size_t busy_ = 0;  // threads running a job
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vkt
