// Bounded pool for blocking work. Jobs run on one of a fixed number of
// threads; each job's continuation is posted back to the owning loop. The
// queue is bounded: submit() refuses a job while it is full (with a log line)
// rather than wait, because its caller is usually the loop, which must never
// block; a burst therefore cannot grow memory either. Destruction finishes
// queued jobs' threads after the current ones end and drops continuations of
// jobs not yet started.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/scheduler.hpp"
#include "platform/posix/event_loop.hpp"

namespace vez::platform {

class WorkerPool final : public base::BlockingPool {
 public:
  static constexpr std::size_t kDefaultThreads = 4;
  static constexpr std::size_t kDefaultQueueLimit = 256;

  // loop must outlive the pool.
  explicit WorkerPool(EventLoop& loop, std::size_t threads = kDefaultThreads,
                      std::size_t queueLimit = kDefaultQueueLimit);
  ~WorkerPool() override;

  // Never blocks. A refused job is dropped unrun, its continuation with it;
  // refused is posted to the loop instead.
  bool submit(std::function<base::Task()> job, base::Task refused = {}) override;

  // Jobs refused so far because the queue was full.
  std::size_t refused() const;

 private:
  void work();

  EventLoop& loop_;
  std::size_t queueLimit_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::size_t refused_ = 0;
  std::deque<std::function<base::Task()>> jobs_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vez::platform
