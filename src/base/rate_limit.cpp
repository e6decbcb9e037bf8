/*
 * Tokens are counted lazily: no timer runs, and take() first credits the time passed since the
 * bucket's stamp. SourceRateLimiter keeps such a bucket per source and sweeps its table only when
 * a new source finds it full. LogLimiter puts one bucket in front of log lines and reports what it
 * held back once a token is free again.
 */
#include "base/rate_limit.hpp"

#include "base/logger.hpp"

namespace vez::base {

void TokenBucket::refill(TimePoint now) {
  if (!stamp_ || now <= *stamp_) {
    if (!stamp_) stamp_ = now;
    return;
  }
  const auto earned = static_cast<std::uint64_t>((now - *stamp_) / every_);
  if (earned == 0) return;
  if (tokens_ + earned >= burst_) {
    tokens_ = burst_;
    stamp_ = now;
  } else {
    // The stamp moves by whole intervals only, so the remainder still counts. With every_ at 100
    // ms and 250 ms passed, 2 tokens are added, the stamp advances 200 ms and 50 ms go toward the
    // next.
    tokens_ += static_cast<std::uint32_t>(earned);
    *stamp_ += every_ * static_cast<std::int64_t>(earned);
  }
}

bool TokenBucket::take(TimePoint now) {
  refill(now);
  if (tokens_ == 0) return false;
  --tokens_;
  return true;
}

bool TokenBucket::full(TimePoint now) const {
  if (tokens_ >= burst_ || !stamp_) return true;
  return now > *stamp_ && static_cast<std::uint64_t>((now - *stamp_) / every_) >= burst_ - tokens_;
}

bool SourceRateLimiter::admit(std::string_view source, TimePoint now) {
  auto it = buckets_.find(source);
  if (it == buckets_.end()) {
    if (buckets_.size() >= maxSources_) {
      std::erase_if(buckets_, [now](const auto& entry) { return entry.second.bucket.full(now); });
    }
    if (buckets_.size() >= maxSources_) {
      ++refused_;
      return false;
    }
    it = buckets_.emplace(std::string(source), Budget{TokenBucket(burst_, every_)}).first;
  }
  if (it->second.bucket.take(now)) return true;
  ++refused_;
  return false;
}

void SourceRateLimiter::credit(std::string_view source) {
  if (creditsPerToken_ == 0) return;
  auto it = buckets_.find(source);
  if (it == buckets_.end()) return;
  if (++it->second.credits < creditsPerToken_) return;
  // The count restarts even when the bucket is already at its burst, so surplus credit is not
  // saved up.
  it->second.credits = 0;
  it->second.bucket.give();
}

bool LogLimiter::allow(TimePoint now) {
  if (!bucket_.take(now)) {
    ++heldBack_;
    ++heldBackTotal_;
    return false;
  }
  if (heldBack_ > 0) {
    // This line goes straight to the logger and costs no token.
    logItems("log:", heldBack_, "lines held back (rate limit)");
    heldBack_ = 0;
  }
  return true;
}

bool LogLimiter::allowDebug(TimePoint now) { return Logger::instance().debug() && allow(now); }

}  // namespace vez::base
