#include "platform/posix/worker_pool.hpp"

namespace vez::platform {

WorkerPool::WorkerPool(EventLoop& loop, std::size_t threads, std::size_t queueLimit)
    : loop_(loop), queueLimit_(queueLimit) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    jobs_.clear();
  }
  ready_.notify_all();
  space_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::submit(std::function<base::Task()> job) {
  std::unique_lock lock(mutex_);
  space_.wait(lock, [&] { return closing_ || jobs_.size() < queueLimit_; });
  if (closing_) return;
  jobs_.push_back(std::move(job));
  ready_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    std::function<base::Task()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
      if (closing_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    space_.notify_one();
    base::Task done = job();
    if (done) loop_.postFromAnyThread(std::move(done));
  }
}

}  // namespace vez::platform
