// A clock that moves only when a test says so. advance() moves both readings;
// jumpWall() moves the wall reading alone (a machine that slept).
#pragma once

#include "base/clock.hpp"

namespace vez::testing {

class FakeClock final : public base::Clock {
 public:
  base::TimePoint now() const override { return mono_; }
  base::WallTime wallNow() const override { return wall_; }
  void advance(base::Duration d) {
    mono_ += d;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
  void jumpWall(base::Duration d) {
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
  void setWall(base::WallTime t) { wall_ = t; }

 private:
  base::TimePoint mono_{std::chrono::hours(1)};
  base::WallTime wall_{std::chrono::seconds(1'700'000'000)};
};

}  // namespace vez::testing
