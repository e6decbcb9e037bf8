/*
 * Runs one thread's work from three sources: due timers, readable descriptors and tasks posted by
 * other threads. Each turn of run() checks the stop flag, runs the due timers and then the
 * before-wait tasks, and only then sleeps in epoll_wait. Other threads touch just the queue and
 * the flag, both under postedMutex_, and then write to the eventfd so that the sleep ends.
 */
#include "platform/posix/event_loop.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace vez::platform {

namespace {
constexpr int kMaxEventsPerWait = 64;
// Upper bound on one wait, so a clock that moved (sleep) is noticed promptly.
constexpr int kMaxWaitMs = 1000;
}  // namespace

EventLoop::EventLoop(const base::Clock& clock) : timers_(clock) {
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epollFd_ < 0 || wakeFd_ < 0) throw std::runtime_error("event loop: cannot create epoll/eventfd");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wakeFd_;
  epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
}

EventLoop::~EventLoop() {
  if (wakeFd_ >= 0) close(wakeFd_);
  if (epollFd_ >= 0) close(epollFd_);
}

// The task is queued before the eventfd is written, so the loop that wakes finds it.
void EventLoop::postFromAnyThread(base::Task task) {
  {
    std::lock_guard lock(postedMutex_);
    posted_.push_back(std::move(task));
  }
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
}

void EventLoop::stop() {
  {
    std::lock_guard lock(postedMutex_);
    stopping_ = true;
  }
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
}

void EventLoop::watchReadable(int fd, std::function<void()> onReadable) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  // A descriptor that is already registered keeps its place in epoll and only gets the new
  // callback.
  if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0 && errno == EEXIST) {
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev);
  }
  watchers_[fd] = std::make_shared<const std::function<void()>>(std::move(onReadable));
}

void EventLoop::unwatch(int fd) {
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
  watchers_.erase(fd);
}

// The counter is reset before the queue is taken: a post that lands in between leaves the eventfd
// readable and the next wait returns at once. Tasks run without the lock, so they may post again;
// those run in a later batch.
void EventLoop::drainPosted() {
  std::uint64_t count = 0;
  [[maybe_unused]] auto n = read(wakeFd_, &count, sizeof count);
  std::deque<base::Task> batch;
  {
    std::lock_guard lock(postedMutex_);
    batch.swap(posted_);
  }
  for (auto& task : batch) task();
}

void EventLoop::run() {
  epoll_event events[kMaxEventsPerWait];
  for (;;) {
    {
      std::lock_guard lock(postedMutex_);
      if (stopping_) return;
    }
    timers_.runDue();
    for (auto& task : beforeWait_) task();
    int timeoutMs = kMaxWaitMs;
    if (auto due = timers_.nextDue()) {
      // Rounded up: a timer due in under a millisecond would otherwise make
      // the loop spin through zero-timeout waits until it is due.
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - clock().now()).count();
      // A timer 5 s away waits 1000 ms; an overdue one gives a negative count and waits 0.
      timeoutMs = static_cast<int>(std::clamp<long long>(wait, 0, kMaxWaitMs));
    }
    int n = epoll_wait(epollFd_, events, kMaxEventsPerWait, timeoutMs);
    // After EINTR n is -1, so the event loop below is skipped and a new turn starts.
    if (n < 0 && errno != EINTR) return;
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == wakeFd_) {
        drainPosted();
        continue;
      }
      // Looked up for each event, because an earlier callback of the same wake may have unwatched
      // this descriptor.
      auto it = watchers_.find(fd);
      if (it != watchers_.end()) {
        const auto callback = it->second;  // the callback may unwatch itself
        (*callback)();
      }
    }
  }
}

}  // namespace vez::platform
