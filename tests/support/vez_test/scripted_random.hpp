// Random source that replays scripted bytes, then a fixed counter pattern.
#pragma once

#include <deque>

#include "base/random.hpp"

namespace vez::testing {

class ScriptedRandom final : public base::Random {
 public:
  void script(std::initializer_list<std::uint8_t> bytes) { queued_.insert(queued_.end(), bytes); }
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) {
      if (!queued_.empty()) {
        b = queued_.front();
        queued_.pop_front();
      } else {
        b = counter_++;
      }
    }
  }

 private:
  std::deque<std::uint8_t> queued_;
  std::uint8_t counter_ = 0;
};

}  // namespace vez::testing
