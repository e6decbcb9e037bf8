// Bounded pool for blocking work. Jobs run on one of a fixed number of
// threads; each job's continuation is posted back to the owning loop. The
// queue is bounded: submit() blocks the caller while it is full, so a burst
// cannot grow memory without limit. Destruction finishes queued jobs' threads
// after the current ones end and drops continuations of jobs not yet started.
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

  void submit(std::function<base::Task()> job) override;

 private:
  void work();

  EventLoop& loop_;
  std::size_t queueLimit_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::deque<std::function<base::Task()>> jobs_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vez::platform
