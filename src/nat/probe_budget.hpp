// The one budget every probe of a node is drawn from: a token bucket refilled
// at the configured rate. A probe is a new connection-tracking entry on the
// user's own router, so the rate is what bounds the scan's cost there.
#pragma once

#include <cstddef>

#include "base/clock.hpp"

namespace vez::nat {

// Probes a second to any one target IP, whatever the total: peers that a
// router introduces behind one IP (spoofed ones included) must not point the
// node's whole budget at that IP. Half the default total still covers the
// whole port range within a task's time limit.
inline constexpr int kProbesPerTargetPerSecond = 500;

// Settings of the port scan; all 0 or more. probesPerSecond 0 turns port
// scanning off (reply scans still answer peers once per second).
struct ScanLimits {
  int probesPerSecond = 1000;
  int maxScans = 4;
  int probesPerTargetPerSecond = kProbesPerTargetPerSecond;
};

// How often the scanner sends a batch of probes. Tuning: short enough that a
// batch stays small (10 probes at the default rate), long enough that the
// loop is not woken needlessly.
inline constexpr std::chrono::milliseconds kProbeTurn{10};
// The bucket holds at most this many turns' worth, so a late turn catches up
// a little but no second of scanning ever exceeds the rate by more than that.
inline constexpr int kMaxTurnsBanked = 2;

class ProbeBudget {
 public:
  explicit ProbeBudget(int probesPerSecond) : rate_(probesPerSecond > 0 ? probesPerSecond : 0) {}

  bool enabled() const { return rate_ > 0; }
  // Probes that may be sent now; refills by the time passed since the last call.
  std::size_t available(base::TimePoint now);
  // Takes n probes (n <= available()).
  void spend(std::size_t n);

 private:
  double rate_;
  double tokens_ = 0;
  bool started_ = false;
  base::TimePoint last_{};
};

}  // namespace vez::nat
