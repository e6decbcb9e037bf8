// Runs the pieces of a ForkJoin on threads of their own, one per piece beyond
// the first (which runs on the calling thread), joined before runAll returns.
// For a few long pieces of CPU work, such as hashing a large file.
#pragma once

#include "base/fork_join.hpp"

namespace vez::platform {

class ThreadForkJoin final : public base::ForkJoin {
 public:
  // width 0: the number of cores, at most kMaxWidth.
  explicit ThreadForkJoin(std::size_t width = 0);
  static constexpr std::size_t kMaxWidth = 4;

  std::size_t width() const override { return width_; }
  void runAll(std::span<const std::function<void()>> pieces) override;

 private:
  std::size_t width_;
};

}  // namespace vez::platform
