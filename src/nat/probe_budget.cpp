#include "nat/probe_budget.hpp"

#include <algorithm>
#include <chrono>

namespace vez::nat {

std::size_t ProbeBudget::available(base::TimePoint now) {
  if (rate_ <= 0) return 0;
  const double cap =
      std::max(1.0, rate_ * kMaxTurnsBanked * std::chrono::duration<double>(kProbeTurn).count());
  if (!started_) {
    started_ = true;
    tokens_ = std::min(cap, rate_ * std::chrono::duration<double>(kProbeTurn).count());
  } else if (now > last_) {
    tokens_ = std::min(cap, tokens_ + rate_ * std::chrono::duration<double>(now - last_).count());
  }
  last_ = std::max(last_, now);
  return static_cast<std::size_t>(tokens_);
}

void ProbeBudget::spend(std::size_t n) { tokens_ = std::max(0.0, tokens_ - static_cast<double>(n)); }

}  // namespace vez::nat
