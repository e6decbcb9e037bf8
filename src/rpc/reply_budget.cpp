#include "rpc/reply_budget.hpp"

#include <utility>

namespace vez::rpc {

void ReplyBudget::admit(const std::string& caller, base::Task start) {
  {
    std::lock_guard lock(mutex_);
    Caller& c = callers_[caller];
    if (c.admitted >= perCaller_) {
      c.waiting.push_back(std::move(start));
      return;
    }
    ++c.admitted;
  }
  start();  // outside the lock: it may release at once
}

void ReplyBudget::release(const std::string& caller) {
  base::Task next;
  {
    std::lock_guard lock(mutex_);
    auto found = callers_.find(caller);
    if (found == callers_.end() || found->second.admitted == 0) return;
    Caller& c = found->second;
    if (c.waiting.empty()) {
      if (--c.admitted == 0) callers_.erase(found);
      return;
    }
    // The released place goes to the caller's oldest waiting call.
    next = std::move(c.waiting.front());
    c.waiting.pop_front();
  }
  next();
}

std::size_t ReplyBudget::admitted(const std::string& caller) const {
  std::lock_guard lock(mutex_);
  auto found = callers_.find(caller);
  return found == callers_.end() ? 0 : found->second.admitted;
}

}  // namespace vez::rpc
