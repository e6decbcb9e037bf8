// The loop thread that owns a node: epoll for descriptors, a TimerQueue for
// timers, and an eventfd so other threads (workers, signal watcher) can post.
// Everything except postFromAnyThread() and stop() must be called on the loop
// thread (or before run()).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "base/scheduler.hpp"
#include "base/timer_queue.hpp"

namespace vez::platform {

class EventLoop final : public base::Scheduler {
 public:
  // clock must outlive the loop.
  explicit EventLoop(const base::Clock& clock);
  ~EventLoop() override;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  const base::Clock& clock() const override { return timers_.clock(); }
  base::TimerId at(base::TimePoint due, base::Task task) override { return timers_.at(due, std::move(task)); }
  void cancel(base::TimerId id) override { timers_.cancel(id); }

  // Thread-safe: runs task on the loop thread soon.
  void postFromAnyThread(base::Task task);
  // Calls onReadable on the loop thread whenever fd has data. The caller owns
  // fd and must unwatch it before closing it.
  void watchReadable(int fd, std::function<void()> onReadable);
  void unwatch(int fd);

  // Runs until stop(); returns at once if stop() came first.
  void run();
  // Thread-safe.
  void stop();

 private:
  void drainPosted();

  base::TimerQueue timers_;
  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::map<int, std::function<void()>> watchers_;
  std::mutex postedMutex_;
  std::deque<base::Task> posted_;
  bool stopping_ = false;  // guarded by postedMutex_
};

}  // namespace vez::platform
