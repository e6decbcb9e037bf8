#include "platform/posix/loop_cancel.hpp"

namespace vez::platform {

LoopCancel::Attachment::Attachment(LoopCancel& owner, EventLoop& loop) : owner_(owner) {
  std::lock_guard lock(owner_.mutex_);
  owner_.loop_ = &loop;
}

LoopCancel::Attachment::~Attachment() {
  std::lock_guard lock(owner_.mutex_);
  owner_.loop_ = nullptr;
}

bool LoopCancel::cancel(std::chrono::milliseconds bound) {
  // Held while waiting: detach() cannot let the loop be destroyed under a
  // posted cancel; it waits at most `bound`.
  std::lock_guard lock(mutex_);
  if (loop_ == nullptr) {
    root_->cancel();
    return true;
  }
  auto root = root_;
  return callOnLoop<bool>(
             *loop_,
             [root] {
               root->cancel();
               return true;
             },
             bound)
      .has_value();
}

}  // namespace vez::platform
