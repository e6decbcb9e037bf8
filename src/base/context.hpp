// Cancellation context: cancelling a context cancels its children and runs the
// callbacks registered on it, once. Loop tasks bound to the daemon's root
// context check it (or register a callback that cancels their timers).
// Used from the loop thread, except cancel(), which may be called from any
// thread that the loop's owner serialises with (the signal watcher posts it).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace vez::base {

class Context {
 public:
  static std::shared_ptr<Context> root() { return std::shared_ptr<Context>(new Context()); }

  std::shared_ptr<Context> child() {
    auto c = root();
    if (cancelled()) {
      c->cancel();
    } else {
      children_.push_back(c);
    }
    return c;
  }

  bool cancelled() const { return cancelled_.load(); }

  void onCancel(std::function<void()> fn) {
    if (cancelled()) {
      fn();
      return;
    }
    callbacks_.push_back(std::move(fn));
  }

  void cancel() {
    if (cancelled_.exchange(true)) return;
    auto callbacks = std::move(callbacks_);
    for (auto& fn : callbacks) fn();
    auto children = std::move(children_);
    for (auto& weak : children) {
      if (auto c = weak.lock()) c->cancel();
    }
  }

 private:
  Context() = default;
  std::atomic<bool> cancelled_{false};
  std::vector<std::function<void()>> callbacks_;
  std::vector<std::weak_ptr<Context>> children_;
};

}  // namespace vez::base
