// The channel's timers: router pulses and NAT-test pulses, the endpoint reset
// after unanswered pulses, and the clearing of peers after the machine slept.
#include "channel_fixture.hpp"

namespace vez::node::testing {
namespace {

class PulseTimingTest : public ChannelFixture {
 protected:
  // Times (ms) of the envelopes of one type sent to one address.
  std::vector<std::int64_t> timesOf(MessageType type, const std::string& address) const {
    std::vector<std::int64_t> out;
    for (const auto& s : port_.of(type, address)) out.push_back(msAt(s));
    return out;
  }
  static std::vector<std::int64_t> gaps(const std::vector<std::int64_t>& times) {
    std::vector<std::int64_t> out;
    for (std::size_t i = 1; i < times.size(); ++i) out.push_back(times[i] - times[i - 1]);
    return out;
  }
};

TEST_F(PulseTimingTest, UnansweredPulsesGoToEveryRouterEveryThreeSeconds) {
  addRouter(kRouterA);
  addRouter(kRouterB);
  start();
  step(400s);

  const auto toA = timesOf(MessageType::RouterPulse, kRouterA);
  const auto toB = timesOf(MessageType::RouterPulse, kRouterB);
  ASSERT_FALSE(toA.empty());
  ASSERT_FALSE(toB.empty());
  EXPECT_EQ(toA.front(), 0);
  EXPECT_EQ(toB.front(), 1000);  // one second after the first router
  for (auto gap : gaps(toA)) EXPECT_EQ(gap, 3000);
  for (auto gap : gaps(toB)) EXPECT_EQ(gap, 3000);

  // One NAT-test pulse at once, then one about every 180 s, each to the test
  // port of the router being pulsed when the time is up.
  std::vector<std::int64_t> natTests;
  for (const auto& s : port_.of(MessageType::NatTestPulse)) {
    natTests.push_back(msAt(s));
    EXPECT_TRUE(s.address == "203.0.113.1:7001" || s.address == "203.0.113.2:7001") << s.address;
    EXPECT_EQ(base::toString(s.msg.Payload), channel_.selfkey());
  }
  ASSERT_EQ(natTests.size(), 3u);
  EXPECT_EQ(natTests.front(), 0);
  for (auto gap : gaps(natTests)) {
    EXPECT_GT(gap, 180'000);
    EXPECT_LE(gap, 183'000);
  }
  EXPECT_EQ(port_.resets(), 0) << "no answer ever came: nothing to reset";
}

// The pause after an answered pass is drawn from 20..39; two routers add one
// second each. Param: (draw, period in ms).
class AnsweredPulsePeriodTest : public PulseTimingTest,
                                public ::testing::WithParamInterface<std::pair<std::uint64_t, std::int64_t>> {
};

TEST_P(AnsweredPulsePeriodTest, PeriodIsTwoSecondsPlusThePause) {
  const auto [draw, periodMs] = GetParam();
  random_.set(draw);
  addRouter(kRouterA);
  addRouter(kRouterB);
  start();
  pulseAnswer("198.51.100.7:4000");
  step(200s);
  const auto toB = timesOf(MessageType::RouterPulse, kRouterB);
  ASSERT_GE(toB.size(), 3u);
  for (auto gap : gaps(toB)) EXPECT_EQ(gap, periodMs);
}

INSTANTIATE_TEST_SUITE_P(Draws, AnsweredPulsePeriodTest,
                         ::testing::Values(std::pair<std::uint64_t, std::int64_t>{0, 22'000},
                                           std::pair<std::uint64_t, std::int64_t>{7, 29'000},
                                           std::pair<std::uint64_t, std::int64_t>{19, 41'000}));

// Passes every 30 s (pause 29); the answer to the first pulse comes at once
// and the wall clock then jumps: when the check at 70 s looks, the pulse of
// 60 s is 60 s + jump later than the answer. Param: (jump s, resets at 70 s).
class AutoResetTest : public PulseTimingTest, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(AutoResetTest, ResetsOnlyWhenPulsesWentUnansweredForMoreThanSixtySeconds) {
  const auto [jumpSeconds, resetsAt70] = GetParam();
  random_.set(9);
  addRouter(kRouterA);
  start();
  pulseAnswer("198.51.100.7:4000");
  clock_.jumpWall(std::chrono::seconds(jumpSeconds));
  step(70s);
  EXPECT_EQ(port_.resets(), resetsAt70);
  step(59s);
  EXPECT_EQ(port_.resets(), resetsAt70) << "the next check comes 60 s later";
  step(1s);
  EXPECT_EQ(port_.resets(), resetsAt70 + 1);
}

INSTANTIATE_TEST_SUITE_P(Silence, AutoResetTest,
                         ::testing::Values(std::pair{0, 0},    // 60 s exactly: no reset
                                           std::pair{1, 1}));  // 61 s: reset

// The wall clock jumps right after a pulse, as when the machine sleeps; the
// check one second later sees a pulse sleep + 1 s old. Param: (sleep s, cleared).
class MachineSleepTest : public PulseTimingTest,
                         public ::testing::WithParamInterface<std::pair<int, bool>> {};

TEST_P(MachineSleepTest, PeersAreClearedWhenTheLastPulseIsOlderThanThreeMinutes) {
  const auto [sleptSeconds, cleared] = GetParam();
  addRouter(kRouterA);
  start();
  pulseAnswer("198.51.100.7:4000");
  step(21s);  // the second pass pulses now
  channel_.savePeer(peer(2));
  clock_.jumpWall(std::chrono::seconds(sleptSeconds));
  step(1s);
  EXPECT_EQ(stored(2) == nullptr, cleared);
}

INSTANTIATE_TEST_SUITE_P(Sleeps, MachineSleepTest,
                         ::testing::Values(std::pair{179, false}, std::pair{180, true}));

TEST_F(PulseTimingTest, WithoutAPulseThePeerTableIsClearedEverySecond) {
  start();  // no router: no pulse ever goes out
  for (int i = 0; i < 3; ++i) {
    step(500ms);
    channel_.savePeer(peer(2));
    ASSERT_NE(stored(2), nullptr);
    step(500ms);
    EXPECT_EQ(stored(2), nullptr);
  }
  EXPECT_FALSE(channel_.hasLastPulsTime());
  EXPECT_EQ(port_.of(MessageType::RouterPulse).size(), 0u);
}

}  // namespace
}  // namespace vez::node::testing
