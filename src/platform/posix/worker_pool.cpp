/*
 * Runs blocking jobs on worker threads and sends what they return back to the event loop. submit
 * queues a job and wakes one worker; work takes jobs in order, runs them and posts each non-empty
 * continuation. mutex_ guards the queue, the closing flag and the refusal count, and is held
 * neither while a job runs nor while a task is posted.
 */
#include "platform/posix/worker_pool.hpp"

#include "base/logger.hpp"

namespace vez::platform {

namespace {
constexpr std::size_t kRefusalLogEvery = 100;
}  // namespace

WorkerPool::WorkerPool(EventLoop& loop, std::size_t threads, std::size_t queueLimit)
    : loop_(loop), queueLimit_(queueLimit) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    // Jobs still waiting are dropped; those already running finish and still post their
    // continuations, as the joins below wait for them.
    jobs_.clear();
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

bool WorkerPool::submit(std::function<base::Task()> job, base::Task refused) {
  std::size_t refusedNow = 0;
  {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    if (jobs_.size() < queueLimit_) {
      jobs_.push_back(std::move(job));
      ready_.notify_one();
      return true;
    }
    // Copied under the lock so the log test sees this call's own count: refusals 1, 101 and 201
    // write a line.
    refusedNow = ++refused_;
  }
  if (refused) loop_.postFromAnyThread(std::move(refused));
  // The first refusal and then one line per kRefusalLogEvery: a stuck pool
  // must show in the log without flooding it.
  if (refusedNow % kRefusalLogEvery == 1) {
    base::logItems("worker pool full (", queueLimit_,
                   "jobs queued): job refused, refused so far:", refusedNow);
  }
  return false;
}

std::size_t WorkerPool::refused() const {
  std::lock_guard lock(mutex_);
  return refused_;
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
    base::Task done = job();
    if (done) loop_.postFromAnyThread(std::move(done));
  }
}

}  // namespace vez::platform
