// Independent pieces of CPU work that may run side by side. The core hands
// pieces over and waits; where they run (the calling thread, or a few more
// threads on a host with cores to spare) is the host's choice.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

namespace vez::base {

class ForkJoin {
 public:
  virtual ~ForkJoin() = default;
  // How many pieces are worth handing over at once (at least 1).
  virtual std::size_t width() const = 0;
  // Runs every piece and returns when all have finished. Pieces may run on
  // other threads at the same time: each must touch only its own data.
  virtual void runAll(std::span<const std::function<void()>> pieces) = 0;
};

// One piece after the other on the calling thread.
class InlineForkJoin final : public ForkJoin {
 public:
  std::size_t width() const override { return 1; }
  void runAll(std::span<const std::function<void()>> pieces) override {
    for (const auto& piece : pieces) piece();
  }
};

}  // namespace vez::base
