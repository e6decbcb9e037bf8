// Answers of the routers: pulse answers, NAT-test answers and the refusal.
#include "channel_fixture.hpp"

namespace vez::node::testing {
namespace {

constexpr const char* kExternal = "198.51.100.7:4000";
constexpr const char* kPulseFile = "/opt/vez/.veznet-cache/team-pulse.dat";

class PulseAnswerTest : public ChannelFixture {
 protected:
  void SetUp() override {
    addRouter(kRouterA);
    start();
  }
  // Peer 2 introduced and confirmed both directly and on the LAN.
  void confirmedPeer() {
    introduce(peer(2));
    receive(MessageType::ConnectionAnswer, macTextOf(2), "198.51.100.20:5000");
    receive(MessageType::LanConnectionAnswer, macTextOf(2), "192.168.1.20:4000");
    ASSERT_TRUE(stored(2)->CanDirectConnect);
    ASSERT_TRUE(stored(2)->IsSameLan);
    ASSERT_EQ(channel_.connectionSuccessStatus().count(ipOf(2)), 1u);
  }
};

TEST_F(PulseAnswerTest, FirstAnswerSetsTheAddressAndWritesThePulseFile) {
  state_.configServerAddress = "203.0.113.50:6000";
  state_.routers[kRouterA].UpdateTime = {};
  pulseAnswer(kExternal, kRouterA, wire::NATType::FullCone);

  EXPECT_EQ(channel_.ExternalAddr(), kExternal);
  EXPECT_EQ(state_.MyNatType, wire::NATType::FullCone);
  EXPECT_TRUE(state_.IsPulseRunning);
  EXPECT_EQ(state_.routers[kRouterA].UpdateTime, clock_.wallNow());
  ASSERT_EQ(files_.files().count(kPulseFile), 1u);
  EXPECT_EQ(files_.text(kPulseFile), "1\n");
  EXPECT_EQ(files_.files().at(kPulseFile).mode, 0644u);  // the desktop reads it; nobody else writes it
  EXPECT_TRUE(host_.reports.empty()) << "nothing to compare the first address with";
  // The self record that pulses carry now names the address.
  EXPECT_EQ(channel_.SelfPeer().UDPUrl, kExternal);
}

struct NextAnswer {
  const char* name;
  const char* address;
  bool configServerKnown;
  bool flagsReset;
  bool reported;
};

void PrintTo(const NextAnswer& c, std::ostream* os) { *os << c.name; }

class NextPulseAnswerTest : public PulseAnswerTest, public ::testing::WithParamInterface<NextAnswer> {};

TEST_P(NextPulseAnswerTest, AddressChangesResetPeerFlagsAndNewIPsAreReported) {
  const NextAnswer& c = GetParam();
  if (c.configServerKnown) state_.configServerAddress = "203.0.113.50:6000";
  pulseAnswer(kExternal);
  settle();
  confirmedPeer();

  pulseAnswer(c.address, kRouterA, wire::NATType::Symmetric);
  settle();

  EXPECT_EQ(channel_.ExternalAddr(), c.address);
  EXPECT_EQ(state_.MyNatType, wire::NATType::Symmetric);
  EXPECT_EQ(stored(2)->CanDirectConnect, !c.flagsReset);
  EXPECT_EQ(stored(2)->IsSameLan, !c.flagsReset);
  EXPECT_EQ(channel_.connectionSuccessStatus().count(ipOf(2)), c.flagsReset ? 0u : 1u);
  if (c.reported) {
    ASSERT_EQ(host_.reports.size(), 1u);
    EXPECT_EQ(host_.reports[0], std::make_pair(std::string("198.51.100.99"), std::string("198.51.100.7")));
  } else {
    EXPECT_TRUE(host_.reports.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NextPulseAnswerTest,
    ::testing::Values(NextAnswer{"SameAddress", kExternal, true, false, false},
                      NextAnswer{"NewPortSameIP", "198.51.100.7:4001", true, true, false},
                      NextAnswer{"NewIP", "198.51.100.99:4000", true, true, true},
                      NextAnswer{"NewIPNoConfigServer", "198.51.100.99:4000", false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PulseAnswerTest, ListAnswerKeepsTheAddressBeforeTheFirstSlash) {
  receive(MessageType::ReplyPulseList, std::string(kExternal) + "/10.8.0.2/more", kRouterA, 7);
  EXPECT_EQ(channel_.ExternalAddr(), kExternal);
  EXPECT_EQ(state_.MyNatType, wire::NATType::PortRestricted);
}

TEST_F(PulseAnswerTest, OnlyTheExactConfiguredAddressRefreshesARouter) {
  const auto configuredAt = state_.routers[kRouterA].UpdateTime;
  step(10s);
  for (const char* other : {"203.0.113.1:7001", "203.0.113.9:7000"}) {
    pulseAnswer(kExternal, other);
    EXPECT_EQ(state_.routers[kRouterA].UpdateTime, configuredAt) << other;
  }
  // The answer still counts for the node itself.
  EXPECT_EQ(channel_.ExternalAddr(), kExternal);
  EXPECT_EQ(files_.text(kPulseFile), "1\n");
  pulseAnswer(kExternal, kRouterA);
  EXPECT_EQ(state_.routers[kRouterA].UpdateTime, clock_.wallNow());
}

TEST_F(PulseAnswerTest, NatTestAnswerIsKeptAndAnotherIPIsReported) {
  state_.configServerAddress = "203.0.113.50:6000";
  pulseAnswer(kExternal);
  receive(MessageType::NatTestPulse, "198.51.100.7:4100", "203.0.113.1:7001");
  EXPECT_EQ(channel_.testNatUrl(), "198.51.100.7:4100");
  EXPECT_EQ(channel_.SelfPeer().StunHost, "198.51.100.7:4100");
  EXPECT_TRUE(host_.reports.empty()) << "same IP, other port";

  receive(MessageType::NatTestPulse, "198.51.100.8:4100", "203.0.113.1:7001");
  ASSERT_EQ(host_.reports.size(), 1u);
  EXPECT_EQ(host_.reports[0], std::make_pair(std::string("198.51.100.8"), std::string("198.51.100.7")));
}

TEST_F(PulseAnswerTest, OnlyAConfiguredRouterCanStopTheNode) {
  receive(MessageType::PulseRefused, "group not served", "203.0.113.9:7000");
  EXPECT_TRUE(host_.stops.empty()) << "a forged refusal from anywhere must not end the node";

  receive(MessageType::PulseRefused, "group not served", kRouterA);
  ASSERT_EQ(host_.stops.size(), 1u);
  EXPECT_EQ(host_.stops[0].status, 1);
  EXPECT_EQ(host_.stops[0].reason, "路由返回心跳异常\n");
}

}  // namespace
}  // namespace vez::node::testing
