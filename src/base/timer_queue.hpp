// Single-threaded timer queue: the heart of every loop, and driven directly by
// tests with a FakeClock (advance the clock, call runDue).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/scheduler.hpp"

namespace vez::base {

class TimerQueue final : public Scheduler {
 public:
  // clock must outlive the queue.
  explicit TimerQueue(const Clock& clock) : clock_(clock) {}

  const Clock& clock() const override { return clock_; }
  TimerId at(TimePoint due, Task task) override;
  void cancel(TimerId id) override;

  // Runs every task due at clock().now(), in due order (FIFO among equals),
  // including tasks that become due while running. Returns how many ran.
  std::size_t runDue();
  std::optional<TimePoint> nextDue() const;
  std::size_t pending() const { return tasks_.size(); }

 private:
  using Key = std::pair<TimePoint, TimerId>;
  const Clock& clock_;
  std::map<Key, Task> tasks_;
  std::map<TimerId, TimePoint> dueOf_;
  TimerId nextId_ = 1;
};

}  // namespace vez::base
