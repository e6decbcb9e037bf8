/*
 * Checks how a port scan is planned and paced, without any network. planPhases sorts candidate IPs
 * into three ordered target lists, parseHandshake and wrapPort keep addresses and port arithmetic
 * in the valid range, and ProbeBudget decides how many probes a turn may send.
 */
#include "nat/scan_targets.hpp"

#include <gtest/gtest.h>

#include "nat/probe_budget.hpp"
#include "nat/scan_task.hpp"

namespace vez::nat {
namespace {

using Phases = ScanPhases;

TEST(PlanPhases, SplitsCheckedCandidatesIntoThePhases) {
  // want lists the three phases in order: the handshake IP, the precise candidates with the stun
  // IP, then the rest of the list.
  struct Case {
    const char* name;
    CompanionIPs list;
    std::string stunHost;
    std::vector<std::string> own;
    Phases want;
  };
  // In the first case a precise count of 2 puts .1 and .2 in the second phase and leaves .3 and .4
  // to the third.
  const Case cases[] = {
      {"precise first, stun IP after them",
       {{"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"}, 2},
       "192.0.2.5:7001",
       {},
       {{{"203.0.113.9"}, {"192.0.2.1", "192.0.2.2", "192.0.2.5"}, {"192.0.2.3", "192.0.2.4"}}}},
      {"precise count beyond the list",
       {{"192.0.2.1", "192.0.2.2", "192.0.2.3"}, 5},
       "",
       {},
       {{{"203.0.113.9"}, {"192.0.2.1", "192.0.2.2", "192.0.2.3"}, {}}}},
      {"negative precise count is 0", {{"192.0.2.1"}, -3}, "", {}, {{{"203.0.113.9"}, {}, {"192.0.2.1"}}}},
      {"failed list: only the stun IP", {}, "192.0.2.5:7001", {}, {{{"203.0.113.9"}, {"192.0.2.5"}, {}}}},
      {"stun IP in the list is not added again",
       {{"192.0.2.1", "192.0.2.5"}, 1},
       "192.0.2.5:7001",
       {},
       {{{"203.0.113.9"}, {"192.0.2.1"}, {"192.0.2.5"}}}},
      {"never probed: 0/8, 127/8, 224/4, 240/4, own, garbage, repeats",
       {{"0.1.2.3", "127.0.0.1", "224.0.0.1", "239.1.1.1", "240.0.0.1", "255.255.255.255", "198.51.100.4",
         "not-an-ip", "", "203.0.113.9", "192.0.2.1", "192.0.2.1", "10.0.0.1", "100.64.0.1"},
        20},
       "",
       {"198.51.100.4"},
       {{{"203.0.113.9"}, {"192.0.2.1", "10.0.0.1", "100.64.0.1"}, {}}}},
      {"own handshake IP", {}, "", {"203.0.113.9"}, {{{}, {}, {}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(planPhases("203.0.113.9", c.list, c.stunHost, c.own), c.want) << c.name;
  }
}

TEST(PlanPhases, KeepsAtMost32TargetsPerPhase) {
  CompanionIPs list;
  for (int i = 1; i <= 100; ++i) list.IPs.push_back("192.0.2." + std::to_string(i));
  // Fifty precise and fifty other IPs overfill both phases. Each is cut on its own, so the third
  // still starts at .51 and takes none of the precise ones that were dropped.
  list.PreciseNum = 50;
  const auto phases = planPhases("203.0.113.9", list, "", {});
  EXPECT_EQ(phases[1].size(), kMaxTargetsPerPhase);
  EXPECT_EQ(phases[2].size(), kMaxTargetsPerPhase);
  EXPECT_EQ(phases[2].front(), "192.0.2.51");
}

TEST(ParseHandshake, NeedsAnIPAndARealPort) {
  const std::pair<const char*, bool> cases[] = {
      {"203.0.113.9:4000", true},   {"[2001:db8::1]:4000", true},
      {"203.0.113.9", false},       {"203.0.113.9:0", false},
      {"203.0.113.9:65536", false}, {"host.example:4000", false},
      {"203.0.113.9:x", false},     {"", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(parseHandshake(text).has_value(), ok) << text;
}

TEST(WrapPort, SkipsZeroBothWays) {
  // Ports form a ring of 65535 values without 0: one past 65535 is 1, and one before 1 is 65535.
  const std::pair<std::int64_t, int> cases[] = {{1, 1},     {65535, 65535}, {65536, 1},
                                                {65537, 2}, {0, 65535},     {-1, 65534}};
  for (const auto& [in, out] : cases) EXPECT_EQ(wrapPort(in), out) << in;
}

TEST(ProbeBudget, NeverGrantsMoreThanTheRateOverASecond) {
  for (int rate : {1, 7, 1000, 50000}) {
    ProbeBudget budget(rate);
    base::TimePoint t{std::chrono::hours(1)};
    std::size_t total = 0;
    for (int turn = 0; turn < 1000; ++turn) {  // ten seconds in 10 ms turns
      const std::size_t n = budget.available(t);
      budget.spend(n);
      total += n;
      t += kProbeTurn;
    }
    // The slack covers about 20 ms of probes: at a rate of 1000, ten seconds may grant 10021 at
    // most and must grant at least 9000, so the budget can be neither exceeded nor left largely
    // unused.
    EXPECT_LE(total, static_cast<std::size_t>(rate) * 10 + static_cast<std::size_t>(rate / 50 + 1)) << rate;
    EXPECT_GE(total, static_cast<std::size_t>(rate) * 10 * 9 / 10) << rate;
  }
  EXPECT_FALSE(ProbeBudget(0).enabled());
  EXPECT_EQ(ProbeBudget(0).available(base::TimePoint{}), 0u);
}

}  // namespace
}  // namespace vez::nat
