// The real clocks and the kernel's random source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

// The same source with small requests served from a pool filled by one
// system call: the data path draws a few bytes for every frame it sends (the
// key-renewal draw), and a system call per frame cost more than the draw.
// Bytes are wiped from the pool as they are handed out. Not thread-safe: one
// owner (the node's loop).
class PooledRandom final : public base::Random {
 public:
  PooledRandom() = default;
  PooledRandom(const PooledRandom&) = delete;
  PooledRandom& operator=(const PooledRandom&) = delete;
  ~PooledRandom() override;
  void fill(std::span<std::uint8_t> out) override;

 private:
  static constexpr std::size_t kPoolBytes = 4096;
  static constexpr std::size_t kLargestPooledRequest = 64;
  SystemRandom system_;
  std::array<std::uint8_t, kPoolBytes> pool_{};
  std::size_t used_ = kPoolBytes;  // empty until the first request
};

}  // namespace vez::platform
