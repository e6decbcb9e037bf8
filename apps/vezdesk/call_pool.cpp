/*
 * Runs submitted jobs on a fixed set of threads: submit() queues a job under the mutex and wakes
 * one worker, which takes the oldest job and runs it with the mutex released.
 */
#include "apps/vezdesk/call_pool.hpp"

namespace vez::desk::app {

CallPool::CallPool() {
  for (std::size_t i = 0; i < kThreads; ++i) threads_.emplace_back([this] { work(); });
}

CallPool::~CallPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    jobs_.clear();
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

bool CallPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (closing_ || jobs_.size() >= kQueueLimit) return false;
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
  return true;
}

void CallPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      // Tested before the queue, so a closing pool starts no further job; the destructor's join
      // still waits for running ones.
      if (closing_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace vez::desk::app
