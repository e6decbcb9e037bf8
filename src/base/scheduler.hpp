// What the core sees of its loop: timers, posted tasks and a pool for blocking
// work. Everything handed to a Scheduler runs on the one loop thread that owns
// the node, so core state needs no locks. TimerQueue is the single-threaded
// implementation; the platform loop wraps it and adds cross-thread posting.
#pragma once

#include <cstdint>
#include <functional>

#include "base/clock.hpp"

namespace vez::base {

using Task = std::function<void()>;
using TimerId = std::uint64_t;

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual const Clock& clock() const = 0;
  // Runs task once at or after due; ids are never reused. Cancel of an id
  // that already ran or was cancelled is a no-op.
  virtual TimerId at(TimePoint due, Task task) = 0;
  virtual void cancel(TimerId id) = 0;

  TimerId after(Duration delay, Task task) { return at(clock().now() + delay, std::move(task)); }
  // Runs soon, after tasks already due ("starts X in a task").
  TimerId post(Task task) { return at(clock().now(), std::move(task)); }
};

// Blocking work (gRPC, HTTP, commands, key generation) goes to a bounded pool.
// The job runs off the loop and returns a continuation that runs on the loop.
// A full pool refuses the job: refused (when given) then runs on the loop in
// its place, never inside submit(), so a caller that holds a slot or a marker
// for the job always hears back and may retry without recursing.
class BlockingPool {
 public:
  virtual ~BlockingPool() = default;
  // False when the job was refused.
  virtual bool submit(std::function<Task()> job, Task refused = {}) = 0;
};

}  // namespace vez::base
