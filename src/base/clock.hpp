// Time source injected everywhere the core needs "now". The monotonic reading
// drives timers; the wall reading is what records carry (Unix seconds) and what
// the sleep watcher compares against. FakeClock (tests/support) steps both.
#pragma once

#include <chrono>
#include <cstdint>

namespace vez::base {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual WallTime wallNow() const = 0;
};

inline std::int64_t unixSeconds(WallTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

inline WallTime fromUnixSeconds(std::int64_t s) { return WallTime{} + std::chrono::seconds(s); }

}  // namespace vez::base
