// The real clocks and the kernel's random source.
#pragma once

#include "base/clock.hpp"
#include "base/random.hpp"

namespace vez::platform {

class SystemClock final : public base::Clock {
 public:
  base::TimePoint now() const override { return std::chrono::steady_clock::now(); }
  base::WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

// Cryptographically secure (getrandom); aborts the process if the kernel
// cannot supply randomness, since keys must never come from a weak source.
class SystemRandom final : public base::Random {
 public:
  void fill(std::span<std::uint8_t> out) override;
};

}  // namespace vez::platform
