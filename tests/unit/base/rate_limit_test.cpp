#include "base/rate_limit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vez_test/fake_clock.hpp"
#include "vez_test/log_capture.hpp"

namespace vez::base {
namespace {

using namespace std::chrono_literals;

// How many of `tries` takes succeed at one instant.
int takes(TokenBucket& bucket, TimePoint now, int tries) {
  int got = 0;
  for (int i = 0; i < tries; ++i) got += bucket.take(now) ? 1 : 0;
  return got;
}

TEST(TokenBucket, BurstThenOneTokenPerPeriodNeverMoreThanTheBurst) {
  testing::FakeClock clock;
  TokenBucket bucket(3, 500ms);
  EXPECT_EQ(takes(bucket, clock.now(), 10), 3);
  clock.advance(499ms);
  EXPECT_EQ(takes(bucket, clock.now(), 10), 0);
  clock.advance(1ms);
  EXPECT_EQ(takes(bucket, clock.now(), 10), 1);
  // Partial periods are kept: 250 + 250 ms earn one token.
  clock.advance(250ms);
  EXPECT_EQ(takes(bucket, clock.now(), 10), 0);
  clock.advance(250ms);
  EXPECT_EQ(takes(bucket, clock.now(), 10), 1);
  EXPECT_FALSE(bucket.full(clock.now()));
  // A long pause refills to the burst, not beyond.
  clock.advance(1h);
  EXPECT_TRUE(bucket.full(clock.now()));
  EXPECT_EQ(takes(bucket, clock.now(), 10), 3);
}

TEST(TokenBucket, AClockThatStandsStillOrGoesBackEarnsNothing) {
  testing::FakeClock clock;
  TokenBucket bucket(1, 1s);
  const TimePoint start = clock.now();
  EXPECT_TRUE(bucket.take(start));
  EXPECT_FALSE(bucket.take(start - 10s));
  EXPECT_FALSE(bucket.take(start));
  EXPECT_TRUE(bucket.take(start + 1s));
}

TEST(SourceRateLimiter, EachSourceHasItsOwnBudget) {
  testing::FakeClock clock;
  SourceRateLimiter limiter(8, 2, 1s);
  const TimePoint now = clock.now();
  EXPECT_TRUE(limiter.admit("203.0.113.7", now));
  EXPECT_TRUE(limiter.admit("203.0.113.7", now));
  EXPECT_FALSE(limiter.admit("203.0.113.7", now));
  // A flood from one address leaves another one's budget alone.
  EXPECT_TRUE(limiter.admit("198.51.100.2", now));
  EXPECT_EQ(limiter.refused(), 1u);
  clock.advance(1s);
  EXPECT_TRUE(limiter.admit("203.0.113.7", clock.now()));
}

TEST(SourceRateLimiter, CreditsEarnTokensUpToTheBurstForKnownSourcesOnly) {
  testing::FakeClock clock;
  SourceRateLimiter limiter(8, 2, 1h, 3);
  const TimePoint now = clock.now();
  EXPECT_TRUE(limiter.admit("203.0.113.7", now));
  EXPECT_TRUE(limiter.admit("203.0.113.7", now));
  EXPECT_FALSE(limiter.admit("203.0.113.7", now));
  for (int i = 0; i < 2; ++i) limiter.credit("203.0.113.7");
  EXPECT_FALSE(limiter.admit("203.0.113.7", now)) << "two credits of three earn nothing yet";
  limiter.credit("203.0.113.7");
  EXPECT_TRUE(limiter.admit("203.0.113.7", now));
  // Never more than the burst, however much was credited.
  for (int i = 0; i < 30; ++i) limiter.credit("203.0.113.7");
  EXPECT_TRUE(limiter.admit("203.0.113.7", now));
  EXPECT_TRUE(limiter.admit("203.0.113.7", now));
  EXPECT_FALSE(limiter.admit("203.0.113.7", now));
  // Crediting an unknown source makes no entry.
  limiter.credit("192.0.2.1");
  EXPECT_EQ(limiter.sources(), 1u);
}

TEST(SourceRateLimiter, AFullTableForgetsIdleSourcesAndRefusesNewOnesWhileAllAreBusy) {
  testing::FakeClock clock;
  SourceRateLimiter limiter(4, 1, 10s);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(limiter.admit("10.0.0." + std::to_string(i), clock.now()));
  // Every bucket is spent: a fifth address gets no budget of its own.
  EXPECT_FALSE(limiter.admit("10.0.0.9", clock.now()));
  EXPECT_EQ(limiter.sources(), 4u);
  // Once they refilled they are forgotten and make room.
  clock.advance(10s);
  EXPECT_TRUE(limiter.admit("10.0.0.9", clock.now()));
  EXPECT_EQ(limiter.sources(), 1u);
  // Many addresses at once never grow the table past its bound.
  for (int i = 0; i < 1000; ++i) limiter.admit("192.0.2." + std::to_string(i), clock.now());
  EXPECT_LE(limiter.sources(), 4u);
}

TEST(LogLimiter, LetsABurstThroughThenCountsWhatItHoldsBack) {
  testing::LogCapture log;
  testing::FakeClock clock;
  LogLimiter limiter(2, 1s);
  int written = 0;
  for (int i = 0; i < 5; ++i) {
    if (limiter.allow(clock.now())) {
      logItems("line", i);
      ++written;
    }
  }
  EXPECT_EQ(written, 2);
  EXPECT_EQ(limiter.heldBack(), 3u);
  clock.advance(1s);
  ASSERT_TRUE(limiter.allow(clock.now()));
  logItems("line", 5);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"line 0", "line 1", "log: 3 lines held back (rate limit)", "line 5"}));
}

TEST(LogLimiter, DebugLinesSpendNothingWhileDebugIsOff) {
  testing::FakeClock clock;
  LogLimiter limiter(1, 1s);
  Logger::instance().setDebug(false);
  EXPECT_FALSE(limiter.allowDebug(clock.now()));
  EXPECT_EQ(limiter.heldBack(), 0u);
  Logger::instance().setDebug(true);
  EXPECT_TRUE(limiter.allowDebug(clock.now()));
  EXPECT_FALSE(limiter.allowDebug(clock.now()));
  Logger::instance().setDebug(false);
}

}  // namespace
}  // namespace vez::base
