// Cancels the daemon's root context on the loop that runs the node, so that
// what the cancellation does (cancelling the channel's timers, stopping the
// loop) happens on the loop thread, like everything else the loop owns. The
// signal watcher calls cancel() from its own thread. Before a loop is
// attached, and after it is detached, the context is cancelled on the
// calling thread: no loop-owned state exists then to race with.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "base/context.hpp"
#include "platform/posix/event_loop.hpp"

namespace vez::platform {

class LoopCancel {
 public:
  explicit LoopCancel(std::shared_ptr<base::Context> root) : root_(std::move(root)) {}

  const std::shared_ptr<base::Context>& root() const { return root_; }

  // Keeps a loop attached for its own lifetime: made right after the loop,
  // on the loop's thread, and gone before the loop is destroyed. A cancel
  // posted before the loop runs is run as soon as it does.
  class Attachment {
   public:
    Attachment(LoopCancel& owner, EventLoop& loop);
    ~Attachment();
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

   private:
    LoopCancel& owner_;
  };

  // Any thread. With a loop attached, posts the cancel to it and waits at
  // most `bound` for it to have run; true when it ran (false: the loop did
  // not get to it in time, or had already ended).
  bool cancel(std::chrono::milliseconds bound);

 private:
  std::shared_ptr<base::Context> root_;
  std::mutex mutex_;
  EventLoop* loop_ = nullptr;  // guarded by mutex_
};

}  // namespace vez::platform
