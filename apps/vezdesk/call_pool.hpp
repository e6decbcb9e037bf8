// Threads for the page's calls: every bound operation may block (password
// dialog, the 30-second NAT test), so none runs on the GTK thread. The queue is
// bounded; a call that finds it full is refused rather than queued.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vez::desk::app {

class CallPool {
 public:
  static constexpr std::size_t kThreads = 6;
  static constexpr std::size_t kQueueLimit = 64;

  CallPool();
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // False when the queue is full.
  bool submit(std::function<void()> job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vez::desk::app
