#include "base/timer_queue.hpp"

#include <algorithm>

namespace vez::base {

TimerId TimerQueue::at(TimePoint due, Task task) {
  TimerId id = nextId_++;
  tasks_.emplace(Key{due, id}, std::move(task));
  dueOf_.emplace(id, due);
  return id;
}

void TimerQueue::cancel(TimerId id) {
  auto it = dueOf_.find(id);
  if (it == dueOf_.end()) return;
  tasks_.erase(Key{it->second, id});
  dueOf_.erase(it);
}

std::size_t TimerQueue::runDue() {
  std::size_t ran = 0;
  // Bounded by what is due now: a task that re-arms itself "after 0" runs in
  // the next call, so a self-posting chain cannot spin here forever.
  const TimePoint now = clock_.now();
  const TimerId limit = nextId_;
  while (!tasks_.empty()) {
    auto it = tasks_.begin();
    if (it->first.first > now) break;
    if (it->first.second >= limit) {
      // Armed during this pass: look for an older due task behind it.
      auto older = std::find_if(tasks_.begin(), tasks_.end(), [&](const auto& entry) {
        return entry.first.first <= now && entry.first.second < limit;
      });
      if (older == tasks_.end() || older->first.first > now) break;
      it = older;
    }
    Task task = std::move(it->second);
    dueOf_.erase(it->first.second);
    tasks_.erase(it);
    task();
    ++ran;
  }
  return ran;
}

std::optional<TimePoint> TimerQueue::nextDue() const {
  if (tasks_.empty()) return std::nullopt;
  return tasks_.begin()->first.first;
}

}  // namespace vez::base
