/*
 * Drives TimerQueue by hand with a fake clock: time moves only through advance(), and callbacks
 * run only inside runDue(), so each test controls exactly which work is due.
 */
#include "base/timer_queue.hpp"

#include <gtest/gtest.h>

#include <string>

#include "vez_test/fake_clock.hpp"

namespace vez::base {
namespace {

using namespace std::chrono_literals;

TEST(TimerQueue, RunsInDueOrderOnlyWhenDue) {
  testing::FakeClock clock;
  TimerQueue q(clock);
  std::string trace;
  // Queued before the 1s timer on purpose, so the trace shows due time, not insertion order,
  // deciding.
  q.after(2s, [&] { trace += "b"; });
  q.after(1s, [&] { trace += "a"; });
  q.post([&] { trace += "0"; });
  EXPECT_EQ(q.runDue(), 1u);
  clock.advance(1500ms);
  q.runDue();
  EXPECT_EQ(trace, "0a");
  clock.advance(500ms);
  q.runDue();
  EXPECT_EQ(trace, "0ab");
  EXPECT_FALSE(q.nextDue().has_value());
}

TEST(TimerQueue, CancelAndSelfRearmingChain) {
  testing::FakeClock clock;
  TimerQueue q(clock);
  int ticks = 0;
  auto cancelled = q.after(1s, [&] { ticks += 100; });
  std::function<void()> pulse = [&] {
    ++ticks;
    q.after(10s, pulse);
  };
  q.post(pulse);
  q.cancel(cancelled);
  q.cancel(cancelled);  // twice is harmless
  // Passes happen at 0, 10, 20, 30 and 40s, one tick each; had the cancelled timer run, it would
  // have added 100.
  for (int i = 0; i < 5; ++i) {
    q.runDue();
    clock.advance(10s);
  }
  EXPECT_EQ(ticks, 5);
}

TEST(TimerQueue, PostedDuringPassWaitsForNextPass) {
  testing::FakeClock clock;
  TimerQueue q(clock);
  int runs = 0;
  // Reposts itself on every run, so a pass that also took new work would never end.
  std::function<void()> spin = [&] {
    ++runs;
    q.post(spin);
  };
  q.post(spin);
  EXPECT_EQ(q.runDue(), 1u);
  EXPECT_EQ(q.runDue(), 1u);
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace vez::base
