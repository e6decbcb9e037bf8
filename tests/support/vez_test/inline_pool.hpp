// BlockingPool for tests: runs the job at once and posts its continuation to
// the scheduler, so results still arrive "on the loop" in order.
#pragma once

#include "base/scheduler.hpp"

namespace vez::testing {

class InlinePool final : public base::BlockingPool {
 public:
  explicit InlinePool(base::Scheduler& loop) : loop_(loop) {}
  bool submit(std::function<base::Task()> job, base::Task /*refused*/ = {}) override {
    base::Task done = job();
    if (done) loop_.post(std::move(done));
    return true;
  }

 private:
  base::Scheduler& loop_;
};

}  // namespace vez::testing
