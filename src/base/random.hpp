// Random source seam. The platform supplies a cryptographically secure one;
// tests script the values (ScriptedRandom) to make timings and keys repeatable.
#pragma once

#include <cstdint>
#include <span>

namespace vez::base {

class Random {
 public:
  virtual ~Random() = default;
  virtual void fill(std::span<std::uint8_t> out) = 0;

  std::uint64_t next64() {
    std::uint8_t b[8];
    fill(b);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
    return v;
  }
  // Uniform in [lo, hi]; hi >= lo.
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    auto span = static_cast<std::uint64_t>(hi - lo) + 1;
    return lo + static_cast<std::int64_t>(span == 0 ? next64() : next64() % span);
  }
};

}  // namespace vez::base
