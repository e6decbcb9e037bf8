// What one sender can make the router do for a third party by spoofing its
// address: pulses with ever new MACs "from" a victim must not fill groups
// with members there, nor turn into a stream of introductions or refusals
// towards it.
#include <map>

#include "router_fixture.hpp"
#include "wire/ip_port_address.hpp"

namespace vez::router::testing {
namespace {

using wire::MessageType;

// Member i of a flood "from" ip: a MAC, port and virtual IP of its own.
Node spoofed(int i, const std::string& ip, std::uint64_t group = 77) {
  return {ip + ":" + std::to_string(10000 + i),
          {2, 0xf1, 0, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)},
          group,
          "10.8." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250)};
}

constexpr const char* kVictim = "198.51.100.10";  // nodeA's public IP

bool at(const std::string& address, const std::string& ip) { return wire::HostText(address) == ip; }

class FloodTest : public RouterFixture {
 protected:
  explicit FloodTest(RouterSettings settings = {}) : RouterFixture(std::move(settings)) {}
  std::size_t membersAt(const std::string& ip, std::uint64_t group) const {
    std::size_t n = 0;
    for (const auto& key : core_.members().groupKeys(group)) n += at(core_.members().byKey(key)->address, ip);
    return n;
  }
  // AskConnection datagrams sent to any port of ip.
  std::size_t asksTo(const std::vector<Sent>& sent, const std::string& ip) const {
    std::size_t n = 0;
    for (const auto& s : sent) n += s.msg.MsgType == MessageType::AskConnection && at(s.to, ip);
    return n;
  }
};

TEST_F(FloodTest, ManyMacsFromOneAddressAdmitOnlyAFewMembersThereInEachGroup) {
  pulse(nodeA());
  for (int i = 0; i < 200; ++i) pulse(spoofed(i, kVictim));
  for (int i = 0; i < 5; ++i) pulse(spoofed(500 + i, kVictim, 88));
  EXPECT_EQ(sentTo(sink_.take(), spoofed(0, kVictim).address, MessageType::ReplyPulse).size(), 1u)
      << "still answered: the answer goes where the pulse claims to come from, one for one";
  EXPECT_EQ(membersAt(kVictim, 77), kMaxMembersPerAddress) << "nodeA and the first of the flood";
  EXPECT_EQ(membersAt(kVictim, 88), 5u) << "another group behind the same IP has its own share";
  pulse(nodeB());
  EXPECT_NE(core_.members().byKey(nodeB().key()), nullptr) << "other addresses are not held back";

  // A member cannot move onto the full address either: it stays where it was.
  Node moved = nodeB();
  moved.address = std::string(kVictim) + ":9";
  pulse(moved);
  EXPECT_EQ(core_.members().byKey(nodeB().key())->address, nodeB().address);

  // Once the flood stops, its members expire and the address has room again.
  for (int s = 0; s < 5; ++s) {
    advance(std::chrono::seconds(30));
    pulse(nodeA());
    pulse(nodeB());
  }
  EXPECT_EQ(membersAt(kVictim, 77), 1u);
  pulse(spoofed(300, kVictim));
  EXPECT_EQ(membersAt(kVictim, 77), 2u);
}

TEST_F(FloodTest, IntroductionsToOneAddressStayWithinItsBudget) {
  pulse(nodeA());
  pulse(nodeB());
  // The flood: MACs "from" the victim in its group and in ten other groups,
  // each group also filled with members at other spoofed addresses, renewed
  // every 30 s for five minutes.
  auto flood = [this] {
    for (std::uint64_t group = 77; group < 88; ++group) {
      for (int i = 0; i < 40; ++i) {
        pulse(spoofed(i, kVictim, group));
        pulse(spoofed(100 + i, "203.0.113." + std::to_string(100 + i % 8), group));
      }
    }
  };
  flood();
  std::size_t total = asksTo(sink_.take(), kVictim);
  constexpr int kSeconds = 300;
  for (int s = 1; s <= kSeconds; ++s) {
    advance(std::chrono::seconds(1));
    if (s % 30 == 0) flood();
    total += asksTo(sink_.take(), kVictim);
  }
  EXPECT_LE(total, kIntroductionBurstPerAddress + kIntroductionsPerAddressPerSecond * kSeconds);
  EXPECT_GE(total, kIntroductionsPerAddressPerSecond * kSeconds / 2) << "the budget is used, not lost";
}

class RefusalFloodTest : public FloodTest {
 protected:
  RefusalFloodTest() : FloodTest(settings()) {}
  static RouterSettings settings() {
    RouterSettings s;
    s.allowedGroups = std::set<std::uint64_t>{77};
    s.maxRefusalSources = 100;
    return s;
  }
  // PulseRefused datagrams sent since the last call, by destination IP.
  std::map<std::string, std::size_t> refusals() {
    std::map<std::string, std::size_t> perIP;
    for (const auto& sent : sink_.take()) {
      if (sent.msg.MsgType == MessageType::PulseRefused) ++perIP[std::string(wire::HostText(sent.to))];
    }
    return perIP;
  }
};

TEST_F(RefusalFloodTest, RefusalsGoToOneAddressAtMostOnceAMinute) {
  for (int i = 0; i < 1000; ++i) pulse(spoofed(i, kVictim, 88));
  pulse(otherGroup());
  EXPECT_EQ(refusals(), (std::map<std::string, std::size_t>{{kVictim, 1}, {"198.51.100.20", 1}}));
  EXPECT_EQ(core_.counters().refusals, 1001u) << "every refused pulse is counted";

  clock_.advance(std::chrono::seconds(59));
  pulse(spoofed(0, kVictim, 88));
  EXPECT_TRUE(refusals().empty());
  clock_.advance(std::chrono::seconds(1));
  pulse(spoofed(0, kVictim, 88));
  EXPECT_EQ(refusals()[kVictim], 1u);

  // The table of refused addresses is bounded: ever new addresses get no
  // more refusals within a minute than it holds entries.
  std::size_t sent = 0;
  for (int i = 0; i < 1000; ++i) {
    pulse(spoofed(i, "10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250), 88));
    for (const auto& [ip, n] : refusals()) sent += n;
  }
  EXPECT_LE(sent, settings().maxRefusalSources);
  EXPECT_GE(sent, settings().maxRefusalSources - 2);
}

}  // namespace
}  // namespace vez::router::testing
