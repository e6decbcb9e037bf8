// Random source whose every 8-byte draw is one chosen value (big-endian), so
// Random::between(lo, hi) gives lo + value % (hi - lo + 1) each time: pauses
// drawn by the code under test become exact and tests can step to them.
#pragma once

#include <cstdint>

#include "base/random.hpp"

namespace vez::testing {

class FixedRandom final : public base::Random {
 public:
  explicit FixedRandom(std::uint64_t value = 0) : value_(value) {}
  void set(std::uint64_t value) { value_ = value; }
  void fill(std::span<std::uint8_t> out) override {
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = static_cast<std::uint8_t>(value_ >> (8 * (7 - i % 8)));
    }
  }

 private:
  std::uint64_t value_;
};

}  // namespace vez::testing
