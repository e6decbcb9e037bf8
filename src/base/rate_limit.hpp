// Rate limits for work and log lines that outside senders can cause: a token
// bucket, a bounded table of buckets per source, and a limiter for log lines
// written per packet. Time is passed in (the caller's clock); nothing here
// locks, so each instance belongs to one thread (the loop that owns it).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/clock.hpp"
#include "base/text_map.hpp"

namespace vez::base {

// The spacing of tokens given perSecond times a second (0 counts as 1).
constexpr Duration tokenSpacing(std::uint32_t perSecond) {
  return std::chrono::duration_cast<Duration>(std::chrono::seconds(1)) / std::max(perSecond, 1u);
}

// Up to `burst` events at once, then one more per `every` (at least 1 ns).
// Starts full.
class TokenBucket {
 public:
  TokenBucket(std::uint32_t burst, Duration every)
      : burst_(burst), every_(std::max(every, Duration(1))), tokens_(burst) {}

  // Spends one token when there is one.
  bool take(TimePoint now);
  // One token more, up to the burst: earned by work done rather than time.
  void give() {
    if (tokens_ < burst_) ++tokens_;
  }
  // Idle long enough to be full again: forgetting it changes nothing.
  bool full(TimePoint now) const;

 private:
  void refill(TimePoint now);

  std::uint32_t burst_;
  Duration every_;
  std::uint32_t tokens_;
  std::optional<TimePoint> stamp_;  // time the tokens were counted at
};

// One token bucket per source (an address text), at most maxSources of them.
// A new source meets a full table by forgetting the idle (full) buckets; when
// every bucket is busy it is refused: the table never grows past its bound,
// and sources that change their address cannot make themselves new budgets
// faster than old ones refill. With creditsPerToken above 0 a source also
// earns a token for every creditsPerToken calls of credit(): the budget then
// grows with the useful work the source brings, not with time alone.
class SourceRateLimiter {
 public:
  SourceRateLimiter(std::size_t maxSources, std::uint32_t burst, Duration every,
                    std::uint32_t creditsPerToken = 0)
      : maxSources_(maxSources), burst_(burst), every_(every), creditsPerToken_(creditsPerToken) {}

  bool admit(std::string_view source, TimePoint now);
  // A source without a bucket has its whole burst already: nothing to add.
  void credit(std::string_view source);

  std::uint64_t refused() const { return refused_; }
  std::size_t sources() const { return buckets_.size(); }

 private:
  struct Budget {
    TokenBucket bucket;
    std::uint32_t credits = 0;  // toward the next earned token
  };

  std::size_t maxSources_;
  std::uint32_t burst_;
  Duration every_;
  std::uint32_t creditsPerToken_;
  TextMap<Budget> buckets_;
  std::uint64_t refused_ = 0;
};

// Per-packet log lines: a burst of kLogBurst lines, then kLogLinesPerSecond;
// the rest are held back and counted, and the count is logged as its own
// line ("log: <n> lines held back (rate limit)") before the next line that
// passes.
inline constexpr std::uint32_t kLogBurst = 50;
inline constexpr std::uint32_t kLogLinesPerSecond = 10;

class LogLimiter {
 public:
  LogLimiter() : bucket_(kLogBurst, std::chrono::milliseconds(1000) / kLogLinesPerSecond) {}
  LogLimiter(std::uint32_t burst, Duration every) : bucket_(burst, every) {}

  // Whether the caller may write its line now.
  bool allow(TimePoint now);
  // allow() for a debug-mode line: false without spending when debug is off.
  bool allowDebug(TimePoint now);

  std::uint64_t heldBack() const { return heldBackTotal_; }

 private:
  TokenBucket bucket_;
  std::uint64_t heldBack_ = 0;  // since the last line let through
  std::uint64_t heldBackTotal_ = 0;
};

}  // namespace vez::base
