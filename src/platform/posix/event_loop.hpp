// The loop thread that owns a node: epoll for descriptors, a TimerQueue for
// timers, and an eventfd so other threads (workers, signal watcher) can post.
// Everything except postFromAnyThread() and stop() must be called on the loop
// thread (or before run()).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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
  // Runs task on the loop thread each time before the loop waits: work that
  // gathers within one wake (writes joined for the device) is finished there,
  // so nothing it holds outlasts the wake.
  void beforeEachWait(base::Task task) { beforeWait_.push_back(std::move(task)); }

  // Runs until stop(); returns at once if stop() came first.
  void run();
  // Thread-safe.
  void stop();

 private:
  void drainPosted();

  base::TimerQueue timers_;
  int epollFd_ = -1;
  int wakeFd_ = -1;
  // Shared so that a wake holds its callback (which may unwatch itself) by a
  // count, not by a copy: the device's callback is too large to copy without
  // an allocation.
  std::map<int, std::shared_ptr<const std::function<void()>>> watchers_;
  std::vector<base::Task> beforeWait_;
  std::mutex postedMutex_;
  std::deque<base::Task> posted_;
  bool stopping_ = false;  // guarded by postedMutex_
};

// Runs work on the loop thread and waits for its result at most `bound`:
// how another thread (the status interface) reads loop-owned state. None
// when the loop did not get to it in time or has stopped.
template <typename T>
std::optional<T> callOnLoop(EventLoop& loop, std::function<T()> work, std::chrono::milliseconds bound) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  loop.postFromAnyThread([promise, work = std::move(work)] { promise->set_value(work()); });
  if (future.wait_for(bound) != std::future_status::ready) return std::nullopt;
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the loop ended without running it
  }
}

}  // namespace vez::platform
