// Answers of the routers: pulse answers, NAT-test answers and the refusal.
#include "channel_fixture.hpp"

namespace vez::node::testing {
namespace {

// The node's external address before the message under test arrives. The other addresses in this
// file differ from it either in the port alone or in the IP, because the two kinds of change are
// treated differently.
constexpr const char* kExternal = "198.51.100.7:4000";
constexpr const char* kPulseFile = "/opt/vez/.veznet-cache/team-pulse.dat";

class PulseAnswerTest : public ChannelFixture {
 protected:
  void SetUp() override {
    // The router is configured before the start, so the start's first pulse goes to it. The
    // refusal tests depend on that pulse.
    addRouter(kRouterA);
    start();
  }
  // Peer 2 introduced and confirmed both directly and on the LAN.
  void confirmedPeer() {
    // The LAN address is put in the record before the introduction, and the LAN answer below comes
    // from exactly that address. One answer sets the direct flag and the other the LAN flag, so a
    // test can watch both being cleared.
    wire::Peerinfo p = peer(2);
    p.LocalURL = {"192.168.1.20:4000"};
    introduce(p);
    receive(MessageType::ConnectionAnswer, macTextOf(2), "198.51.100.20:5000");
    receive(MessageType::LanConnectionAnswer, macTextOf(2), "192.168.1.20:4000");
    // A failed ASSERT leaves only this helper, and the calling test goes on. These checks make
    // sure that a flag found unset later was really set before.
    ASSERT_TRUE(stored(2)->CanDirectConnect);
    ASSERT_TRUE(stored(2)->IsSameLan);
    ASSERT_EQ(channel_.connectionSuccessStatus().count(ipOf(2)), 1u);
  }
};

TEST_F(PulseAnswerTest, FirstAnswerSetsTheAddressAndWritesThePulseFile) {
  // With the configuration server known, a change of IP would be reported. The empty report list
  // below therefore comes from there being no earlier address, not from a missing server.
  state_.configServerAddress = "203.0.113.50:6000";
  // Cleared so that the comparison with the wall clock below can hold only if the answer itself
  // stamps the router.
  state_.routers[kRouterA].UpdateTime = {};
  pulseAnswer(kExternal, kRouterA, wire::NATType::FullCone);

  EXPECT_EQ(channel_.ExternalAddr(), kExternal);
  EXPECT_EQ(state_.MyNatType, wire::NATType::FullCone);
  EXPECT_TRUE(state_.IsPulseRunning);
  EXPECT_EQ(state_.routers[kRouterA].UpdateTime, clock_.wallNow());
  ASSERT_EQ(files_.files().count(kPulseFile), 1u);
  EXPECT_EQ(files_.text(kPulseFile), "1\n");
  EXPECT_EQ(files_.files().at(kPulseFile).mode, 0666u);
  EXPECT_TRUE(host_.reports.empty()) << "nothing to compare the first address with";
  // The self record that pulses carry now names the address.
  EXPECT_EQ(channel_.SelfPeer().UDPUrl, kExternal);
}

// One second answer, given after kExternal is already known. A change of the port alone is enough
// to reset the peer flags, while a report needs a new IP and a known configuration server.
struct NextAnswer {
  const char* name;
  const char* address;
  bool configServerKnown;
  bool flagsReset;
  bool reported;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const NextAnswer& c, std::ostream* os) { *os << c.name; }

class NextPulseAnswerTest : public PulseAnswerTest, public ::testing::WithParamInterface<NextAnswer> {};

TEST_P(NextPulseAnswerTest, AddressChangesResetPeerFlagsAndNewIPsAreReported) {
  const NextAnswer& c = GetParam();
  if (c.configServerKnown) state_.configServerAddress = "203.0.113.50:6000";
  // The first address must be in place before the peer is confirmed, so that the second answer is
  // the only address change the peer's flags live through.
  pulseAnswer(kExternal);
  settle();
  confirmedPeer();

  // The NAT type changes in every case, even when the address stays. SameAddress thus shows that a
  // new type is stored without an address change and does not by itself clear the peer's flags.
  pulseAnswer(c.address, kRouterA, wire::NATType::Symmetric);
  settle();

  EXPECT_EQ(channel_.ExternalAddr(), c.address);
  EXPECT_EQ(state_.MyNatType, wire::NATType::Symmetric);
  EXPECT_EQ(stored(2)->CanDirectConnect, !c.flagsReset);
  EXPECT_EQ(stored(2)->IsSameLan, !c.flagsReset);
  // The success entry, kept under the peer's virtual IP, must go together with the two flags.
  EXPECT_EQ(channel_.connectionSuccessStatus().count(ipOf(2)), c.flagsReset ? 0u : 1u);
  if (c.reported) {
    ASSERT_EQ(host_.reports.size(), 1u);
    // The pair holds the new IP first and the former one second, both without ports. The texts can
    // be fixed here because NewIP is the only case that expects a report.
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

TEST_F(PulseAnswerTest, NatTestAnswerIsKeptAndAnotherIPIsReported) {
  state_.configServerAddress = "203.0.113.50:6000";
  pulseAnswer(kExternal);
  // The sender is the router's test port, 7001. The same answer from the main port would be
  // dropped, as the NatTestAnswerFromTheMainPort case below shows.
  receive(MessageType::NatTestPulse, "198.51.100.7:4100", "203.0.113.1:7001");
  EXPECT_EQ(channel_.testNatUrl(), "198.51.100.7:4100");
  // The address is not only kept by the channel: the node's own record carries it to others as
  // StunHost.
  EXPECT_EQ(channel_.SelfPeer().StunHost, "198.51.100.7:4100");
  EXPECT_TRUE(host_.reports.empty()) << "same IP, other port";

  receive(MessageType::NatTestPulse, "198.51.100.8:4100", "203.0.113.1:7001");
  ASSERT_EQ(host_.reports.size(), 1u);
  // Again the newly seen IP comes first and the known one second. The size check above also proves
  // that the earlier answer with the same IP added nothing.
  EXPECT_EQ(host_.reports[0], std::make_pair(std::string("198.51.100.8"), std::string("198.51.100.7")));
}

// The router's answers, introductions and the requests it passes on steer
// the node: each is taken only from a configured router, at the port it
// comes from (the test port for NAT-test answers, the main port for the
// rest), compared as addresses, not as texts.
struct RouterOnlyCase {
  const char* name;
  MessageType type;
  const char* sender;
  bool taken;
};

void PrintTo(const RouterOnlyCase& c, std::ostream* os) { *os << c.name; }

// The IPv4-mapped IPv6 form of the router's main address. Its text differs from the configured
// one, so messages from it are accepted only if addresses are parsed before they are compared.
constexpr const char* kMainAsMapped = "[::ffff:203.0.113.1]:7000";
constexpr const char* kTestPort = "203.0.113.1:7001";
constexpr const char* kStranger = "203.0.113.9:7000";
// The router's own IP, but neither its main port nor its test port: a matching IP alone must not
// be enough.
constexpr const char* kOtherPort = "203.0.113.1:7002";

class RouterOnlyMessageTest : public PulseAnswerTest, public ::testing::WithParamInterface<RouterOnlyCase> {
 protected:
  void send(const RouterOnlyCase& c) {
    wire::UdpMsg msg;
    msg.MsgType = c.type;
    switch (c.type) {
      case MessageType::ReplyPulse:
      case MessageType::ReplyPulseList:
        msg.Group = static_cast<std::uint64_t>(wire::NATType::Symmetric);
        msg.Payload = base::toBytes("198.51.100.99:4000");
        break;
      case MessageType::NatTestPulse:
        msg.Payload = base::toBytes("198.51.100.7:4100");
        break;
      case MessageType::PulseRefused:
        msg.Payload = base::toBytes("group not served");
        break;
      case MessageType::AskConnection:
        msg.Group = kGroup;
        // Peer 3 is unknown until now, so a stored record for it can come only from this
        // introduction.
        msg.Payload = peer(3, "198.51.100.30:5000").ToBytes("");
        break;
      default:  // StartReplyScan, StopReplyScan: the requester's record
        msg.Payload = peer(3, "198.51.100.30:5000").ToBytes("");
        // Domain names the address of the node that receives the request, here the one the router
        // has just told it.
        msg.Domain = kExternal;
        break;
    }
    // The message goes in as raw bytes with its sender, so both the parsing and the sender check
    // are exercised.
    channel_.onDatagram(msg.ToBytes(), c.sender);
    settle();
  }
  // What the message did, when it was taken.
  bool tookEffect(MessageType type) const {
    switch (type) {
      case MessageType::ReplyPulse:
      case MessageType::ReplyPulseList:
        // The three signs are joined with "or" on purpose. A message that must be refused has to
        // leave all of them untouched, while one that is taken needs to show just one.
        return channel_.ExternalAddr() == "198.51.100.99:4000" ||
               state_.MyNatType == wire::NATType::Symmetric || !stored(2)->CanDirectConnect;
      case MessageType::NatTestPulse:
        return !channel_.testNatUrl().empty();
      case MessageType::PulseRefused:
        // The start has only just pulsed the router, so a refusal from it counts as the answer to
        // a recent pulse and stops the node.
        return !host_.stops.empty();
      case MessageType::AskConnection:
        return stored(3) != nullptr;
      case MessageType::StartReplyScan:
        return channel_.replyScanner().running() > 0;
      default:
        // A stop request is answered to the requester even when no reply scan is running, so that
        // answer is the sign for StopReplyScan.
        return !port_.of(MessageType::ConnectionAnswer, "198.51.100.30:5000").empty();
    }
  }
};

TEST_P(RouterOnlyMessageTest, TakenOnlyFromTheRoutersPortForIt) {
  const RouterOnlyCase& c = GetParam();
  pulseAnswer(kExternal, kRouterA, wire::NATType::PortRestricted);
  settle();
  confirmedPeer();
  // Drops what the start and the confirmed peer caused to be sent. Otherwise older datagrams would
  // spoil both the check for silence below and the search in tookEffect.
  port_.take();
  send(c);
  EXPECT_EQ(tookEffect(c.type), c.taken);
  // A refused message must also cause no datagram at all, not even an error answer to its sender.
  if (!c.taken) {
    EXPECT_EQ(channel_.ExternalAddr(), kExternal);
    EXPECT_TRUE(stored(2)->CanDirectConnect) << "direct paths stay";
    EXPECT_TRUE(port_.sent().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Senders, RouterOnlyMessageTest,
    ::testing::Values(
        RouterOnlyCase{"PulseAnswer", MessageType::ReplyPulse, kRouterA, true},
        RouterOnlyCase{"PulseAnswerFromTheSameAddressWrittenOtherwise", MessageType::ReplyPulse,
                       kMainAsMapped, true},
        RouterOnlyCase{"PulseAnswerFromTheTestPort", MessageType::ReplyPulse, kTestPort, false},
        RouterOnlyCase{"PulseAnswerFromAnotherPort", MessageType::ReplyPulse, kOtherPort, false},
        RouterOnlyCase{"PulseAnswerFromAStranger", MessageType::ReplyPulse, kStranger, false},
        RouterOnlyCase{"ListAnswer", MessageType::ReplyPulseList, kRouterA, true},
        RouterOnlyCase{"ListAnswerFromTheTestPort", MessageType::ReplyPulseList, kTestPort, false},
        RouterOnlyCase{"NatTestAnswer", MessageType::NatTestPulse, kTestPort, true},
        RouterOnlyCase{"NatTestAnswerFromTheMainPort", MessageType::NatTestPulse, kRouterA, false},
        RouterOnlyCase{"NatTestAnswerFromAStranger", MessageType::NatTestPulse, "203.0.113.9:7001", false},
        RouterOnlyCase{"Refusal", MessageType::PulseRefused, kRouterA, true},
        RouterOnlyCase{"RefusalFromTheTestPort", MessageType::PulseRefused, kTestPort, false},
        RouterOnlyCase{"RefusalFromAStranger", MessageType::PulseRefused, kStranger, false},
        RouterOnlyCase{"Introduction", MessageType::AskConnection, kMainAsMapped, true},
        RouterOnlyCase{"IntroductionFromTheTestPort", MessageType::AskConnection, kTestPort, false},
        RouterOnlyCase{"ReplyScanRequest", MessageType::StartReplyScan, kRouterA, true},
        RouterOnlyCase{"ReplyScanRequestFromTheTestPort", MessageType::StartReplyScan, kTestPort, false},
        RouterOnlyCase{"ReplyScanStop", MessageType::StopReplyScan, kRouterA, true},
        RouterOnlyCase{"ReplyScanStopFromTheTestPort", MessageType::StopReplyScan, kTestPort, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PulseAnswerTest, ARefusalEndsTheNodeOnlyWhenItAnswersARecentPulse) {
  // 1. The pulse of the start was answered; the next pass comes 21 s later.
  pulseAnswer(kExternal);
  // The start's pulse is now 6 s old and its refusal is ignored, while below one that comes about
  // 1 s after a pulse counts. The limit the test pins down lies between the two.
  step(6s);
  receive(MessageType::PulseRefused, "group not served", kRouterA);
  EXPECT_TRUE(host_.stops.empty()) << "no pulse went to the router in the last seconds";

  // 2. Right after the next pulse, the router's refusal ends the node as the
  //    refusal always did: status 1 and the same exit reason.
  port_.take();
  // The start's pulse had to be taken out first, or the loop would end at once. The next pass is
  // about 15 s away and the loop allows 300 steps of 100 ms, or 30 s. The small step keeps the
  // moment of the pulse known to within 100 ms.
  for (int i = 0; i < 300 && port_.of(MessageType::RouterPulse, kRouterA).empty(); ++i) step(100ms);
  ASSERT_EQ(port_.of(MessageType::RouterPulse, kRouterA).size(), 1u);
  step(1s);
  receive(MessageType::PulseRefused, "group not served", kRouterA);
  ASSERT_EQ(host_.stops.size(), 1u);
  EXPECT_EQ(host_.stops[0].status, 1);
  // The text is compared whole, including the newline at its end.
  EXPECT_EQ(host_.stops[0].reason, "路由返回心跳异常\n");
}

TEST_F(PulseAnswerTest, AnswersFromAnywhereElseLeaveTheNodeAsItWas) {
  state_.configServerAddress = "203.0.113.50:6000";
  pulseAnswer(kExternal);
  settle();
  confirmedPeer();
  const auto answeredAt = state_.routers[kRouterA].UpdateTime;
  // Moves the clock away from answeredAt, so that a wrongly stamped router would show a different
  // time.
  step(10s);
  // The first answer wrote the file. Removing it makes any new write visible at the end.
  ASSERT_TRUE(files_.remove(kPulseFile).ok());
  for (int i = 0; i < 100; ++i) {
    const std::string from = "198.51.100." + std::to_string(100 + i) + ":7000";
    pulseAnswer("198.51.100." + std::to_string(i) + ":4000", from, wire::NATType::Symmetric);
    receive(MessageType::NatTestPulse, "198.51.100.200:4100", from);
  }
  settle();
  EXPECT_EQ(channel_.ExternalAddr(), kExternal);
  EXPECT_EQ(state_.MyNatType, wire::NATType::PortRestricted);
  EXPECT_TRUE(channel_.testNatUrl().empty());
  EXPECT_TRUE(stored(2)->CanDirectConnect);
  EXPECT_TRUE(stored(2)->IsSameLan);
  EXPECT_EQ(state_.routers[kRouterA].UpdateTime, answeredAt);
  EXPECT_TRUE(host_.reports.empty());
  EXPECT_FALSE(files_.exists(kPulseFile)) << "no pulse file written";
}

}  // namespace
}  // namespace vez::node::testing
