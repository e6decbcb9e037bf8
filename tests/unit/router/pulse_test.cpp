/*
 * Feeds pulses, NAT tests and broken datagrams to the router core and checks what it answers, whom
 * it admits and how much key work and logging it spends. A test sends, takes what the sink has
 * gathered since the last take, then reads the member table, the counters or the fake cipher's
 * call counts. Time moves only when a test advances it, so limits and expiry can be checked to the
 * second. Fixtures with their own settings shrink one group of limits until a few messages reach
 * them.
 */
#include "router_fixture.hpp"
#include "vez_test/log_capture.hpp"

namespace vez::router::testing {
namespace {

using wire::MessageType;

class PulseTest : public RouterFixture {};

TEST_F(PulseTest, PulseIsAnsweredWithTheSeenAddressAndNatType) {
  const Node a = nodeA();
  // The NAT test has to come before the pulse, because the type in the pulse's reply rests on what
  // the test port saw earlier.
  natTest(a, a.address);
  auto test = sink_.take();
  ASSERT_EQ(test.size(), 1u);
  EXPECT_EQ(test[0].from, Port::kTest);
  EXPECT_EQ(test[0].msg.MsgType, MessageType::NatTestPulse);
  EXPECT_EQ(base::toString(test[0].msg.Payload), a.address);

  pulse(a);
  auto sent = sink_.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].from, Port::kMain);
  EXPECT_EQ(sent[0].to, a.address);
  EXPECT_EQ(sent[0].msg.MsgType, MessageType::ReplyPulse);
  EXPECT_EQ(base::toString(sent[0].msg.Payload), a.address);
  // In a reply the envelope's Group field carries the NAT type, not the sender's group.
  EXPECT_EQ(sent[0].msg.Group, static_cast<std::uint64_t>(wire::NATType::PortRestricted));
  ASSERT_NE(core_.members().byKey(a.key()), nullptr);
}

TEST_F(PulseTest, NatTypeFollowsWhatBothPortsSaw) {
  struct Case {
    const char* name;
    const char* testSeen;  // nullptr: no NAT test
    std::vector<std::string> lan;
    wire::NATType expected;
  };
  const Case cases[] = {
      {"no test", nullptr, {"192.168.1.5:4000"}, wire::NATType::Symmetric},
      {"other port at test port", "198.51.100.10:4999", {"192.168.1.5:4000"}, wire::NATType::Symmetric},
      {"same mapping", "198.51.100.10:4000", {"192.168.1.5:4000"}, wire::NATType::PortRestricted},
      {"public LAN address", "198.51.100.10:4000", {"198.51.100.10:4000"}, wire::NATType::NoNAT},
  };
  std::uint8_t mac = 0x30;
  for (const Case& c : cases) {
    Node n = nodeA();
    // Each row pulses with its own MAC, 0x30 to 0x33, so it joins as a new member and not as a
    // repeat of the previous row.
    n.mac.back() = mac++;
    n.lan = c.lan;
    if (c.testSeen) natTest(n, c.testSeen);
    sink_.take();
    pulse(n);
    auto replies = sentTo(sink_.take(), n.address, MessageType::ReplyPulse);
    ASSERT_EQ(replies.size(), 1u) << c.name;
    EXPECT_EQ(replies[0].msg.Group, static_cast<std::uint64_t>(c.expected)) << c.name;
  }
}

TEST_F(PulseTest, NatTestIsForgottenAfterItsTime) {
  const Node a = nodeA();
  natTest(a, a.address);
  // The same test gave PortRestricted when it was fresh; after 601 s the node must be typed as if
  // it had never been tested.
  advance(std::chrono::seconds(601));
  sink_.take();
  pulse(a);
  auto replies = sentTo(sink_.take(), a.address, MessageType::ReplyPulse);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].msg.Group, static_cast<std::uint64_t>(wire::NATType::Symmetric));
}

TEST_F(PulseTest, PublicKeyIsOpenedAndVouchedOncePerKey) {
  const Node a = nodeA();
  pulse(a);
  pulse(a);
  const Member* m = core_.members().byKey(a.key());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(base::toString(m->record.Publickey), a.publicKey);
  EXPECT_EQ(base::toString(m->vouchedKey), "vouched:" + a.publicKey);
  // The second pulse brings the same key, so the vouched copy from the first is used again and no
  // more private-key work is done.
  EXPECT_EQ(cipher_.vouches, 1);
}

TEST_F(PulseTest, UndecryptableKeyLeavesTheMemberWithoutOne) {
  Node a = nodeA();
  auto record = a.record();
  // The key is replaced after the record is built, which is why this pulse is sent by hand through
  // onMessage and not with pulse(). A key that cannot be opened costs the member its key, not its
  // reply or its membership.
  record.Publickey = base::toBytes("garbage");
  core_.onMessage(Port::kMain, envelope(MessageType::RouterPulse, record.ToBytes("p")), a.address);
  EXPECT_EQ(sentTo(sink_.take(), a.address, MessageType::ReplyPulse).size(), 1u);
  const Member* m = core_.members().byKey(a.key());
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->record.Publickey.empty());
  EXPECT_TRUE(m->vouchedKey.empty());
}

TEST_F(PulseTest, MembersExpireWithoutPulses) {
  const Node a = nodeA();
  pulse(a);
  advance(std::chrono::seconds(100));
  EXPECT_NE(core_.members().byKey(a.key()), nullptr);
  // 140 s without a pulse in total: the member must be gone from the lookup by address as well as
  // from the one by key.
  advance(std::chrono::seconds(40));
  EXPECT_EQ(core_.members().byKey(a.key()), nullptr);
  EXPECT_EQ(core_.members().byAddress(a.address), nullptr);
}

TEST_F(PulseTest, MalformedInputIsDroppedSilently) {
  const std::vector<base::Bytes> inputs = {
      {},
      base::toBytes("version"),
      {0x76, 0x65, 0x72, 0x73, 0x69, 0x6f, 0x6e, 2, 0, 0, 0, 16, 0xff, 0xff, 0xff,
       0x7f},  // huge payload length
      envelope(MessageType::DataPackage, base::asBytes("short")),
      envelope(MessageType::StartReplyScan, {}, 0, "198.51.100.11:5000"),
      envelope(MessageType::UpdateConnection, base::asBytes("a\nb")),
      envelope(static_cast<MessageType>(200), base::asBytes("x")),
  };
  for (const auto& in : inputs) core_.onMessage(Port::kMain, in, "198.51.100.99:1");
  // A pulse whose record is cut short is still a pulse: answered, not admitted without a MAC.
  core_.onMessage(Port::kMain, envelope(MessageType::RouterPulse, base::asBytes("vers")), "198.51.100.99:1");
  // The sink was not emptied in between, so a single datagram here also proves that none of the
  // earlier inputs got an answer.
  auto sent = sink_.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].msg.MsgType, MessageType::ReplyPulse);
  EXPECT_EQ(core_.members().size(), 0u);
}

class AllowListTest : public RouterFixture {
 protected:
  AllowListTest() : RouterFixture(settings()) {}
  // Static because it supplies the base constructor's argument, before the fixture's own part
  // exists.
  static RouterSettings settings() {
    RouterSettings s;
    s.allowedGroups = std::set<std::uint64_t>{77};
    return s;
  }
};

TEST_F(AllowListTest, GroupNotOnTheListIsRefused) {
  const Node stranger = otherGroup();
  pulse(stranger);
  auto sent = sink_.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].msg.MsgType, MessageType::PulseRefused);
  EXPECT_EQ(base::toString(sent[0].msg.Payload), "group 88 is not served by this router");
  EXPECT_EQ(core_.members().size(), 0u);

  pulse(nodeA());
  EXPECT_EQ(sink_.take()[0].msg.MsgType, MessageType::ReplyPulse);
}

class BoundsTest : public RouterFixture {
 protected:
  BoundsTest() : RouterFixture(settings()) {}
  static RouterSettings settings() {
    RouterSettings s;
    s.maxMembersPerGroup = 2;
    s.maxMembers = 3;
    s.maxNatTests = 1;
    return s;
  }
};

// Group 77 is full with A and B, so C is turned away although only two of the three places in all
// are taken. The node of group 88 takes the third place. Its neighbour d then fails on the total
// alone, as group 88 has one member of the two it may have.
TEST_F(BoundsTest, FullTablesAnswerButDoNotAdmit) {
  pulse(nodeA());
  pulse(nodeB());
  pulse(nodeC());  // third of group 77
  EXPECT_EQ(sentTo(sink_.take(), nodeC().address, MessageType::ReplyPulse).size(), 1u);
  EXPECT_EQ(core_.members().byKey(nodeC().key()), nullptr);
  pulse(otherGroup());  // third in all
  EXPECT_NE(core_.members().byKey(otherGroup().key()), nullptr);
  Node d = otherGroup();
  // A new MAC and address make d another member; with the old MAC the pulse would only renew or
  // move the existing one.
  d.mac.back() = 0xe;
  d.address = "198.51.100.21:1";
  pulse(d);  // fourth in all
  EXPECT_EQ(core_.members().byKey(d.key()), nullptr);
  sink_.take();

  // There is room for one NAT test, so A's is kept and B's is not. B is then typed Symmetric, like
  // a node that never tested, although its mapping was the same at both ports.
  natTest(nodeA(), nodeA().address);
  natTest(nodeB(), nodeB().address);  // not kept, still answered
  EXPECT_EQ(sink_.take().size(), 2u);
  pulse(nodeA());
  pulse(nodeB());
  auto sent = sink_.take();
  EXPECT_EQ(sentTo(sent, nodeA().address, MessageType::ReplyPulse)[0].msg.Group,
            static_cast<std::uint64_t>(wire::NATType::PortRestricted));
  EXPECT_EQ(sentTo(sent, nodeB().address, MessageType::ReplyPulse)[0].msg.Group,
            static_cast<std::uint64_t>(wire::NATType::Symmetric));
}

class KeyBudgetTest : public RouterFixture {
 protected:
  // Takes the settings as a parameter so that a derived fixture can add limits to these.
  explicit KeyBudgetTest(RouterSettings s = settings()) : RouterFixture(std::move(s)) {}
  static RouterSettings settings() {
    RouterSettings s;
    s.keyOpsBurst = 3;
    s.keyOpsEvery = std::chrono::seconds(1);
    return s;
  }
  // A pulse from host:port whose key is new every time.
  void pulseNewKey(const std::string& host, int n) {
    // The MAC and group stay nodeA's, so pulses from any number of hosts concern one member that
    // moves, and the member limits do not come into play.
    Node node = nodeA();
    node.address = host + ":" + std::to_string(4000 + n);
    node.publicKey = "-----BEGIN PUBLIC KEY-----\nK" + std::to_string(n) + "\n";
    pulse(node);
  }
};

TEST_F(KeyBudgetTest, ASenderPulsingEverNewKeysGetsOnlyItsBudgetOfPrivateKeyWork) {
  // The ports change too: the budget belongs to the sender's IP.
  for (int n = 0; n < 50; ++n) pulseNewKey("203.0.113.50", n);
  // No time passes during the loop, so only the burst of 3 is available: K0, K1 and K2 are opened
  // and vouched, and the other 47 keys are refused unread.
  EXPECT_EQ(cipher_.opens, 3);
  EXPECT_EQ(cipher_.vouches, 3);
  EXPECT_EQ(core_.counters().keyOpsRefused, 47u);
  // Every pulse was still answered, and the member kept the last key read.
  EXPECT_EQ(core_.counters().pulsesAnswered, 50u);
  const Member* m = core_.members().byKey(nodeA().key());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(base::toString(m->record.Publickey), "-----BEGIN PUBLIC KEY-----\nK2\n");
  EXPECT_EQ(base::toString(m->vouchedKey), "vouched:-----BEGIN PUBLIC KEY-----\nK2\n");

  // Another sender is not held back by the first one's flood.
  pulse(nodeB());
  EXPECT_EQ(cipher_.opens, 4);
  ASSERT_NE(core_.members().byKey(nodeB().key()), nullptr);
  EXPECT_FALSE(core_.members().byKey(nodeB().key())->vouchedKey.empty());

  // The budget refills with time.
  advance(std::chrono::seconds(1));
  pulseNewKey("203.0.113.50", 99);
  // Three opens for the flood, one for nodeB and one for the single operation regained in a
  // second.
  EXPECT_EQ(cipher_.opens, 5);
}

class TotalKeyBudgetTest : public KeyBudgetTest {
 protected:
  TotalKeyBudgetTest() : KeyBudgetTest(totalSettings()) {}
  static RouterSettings totalSettings() {
    // Starts from the per-sender limits, so both budgets apply at once.
    RouterSettings s = KeyBudgetTest::settings();
    s.keyOpsTotalBurst = 5;
    s.keyOpsTotalPerSecond = 2;
    return s;
  }
};

TEST_F(TotalKeyBudgetTest, ManySendersWithinTheirOwnBudgetsShareTheRoutersBudget) {
  for (int n = 0; n < 40; ++n) pulseNewKey("198.51.100." + std::to_string(n + 1), n);
  // Each host uses one of its own three operations, so only the shared burst of 5 can stop the
  // other 35.
  EXPECT_EQ(cipher_.opens, 5);
  EXPECT_EQ(core_.counters().keyOpsRefused, 35u);
  EXPECT_EQ(core_.counters().pulsesAnswered, 40u);
  advance(std::chrono::seconds(1));
  // Counting on from 40 gives new hosts and new keys; of these ten, the 2 operations regained in
  // one second let two through.
  for (int n = 40; n < 50; ++n) pulseNewKey("198.51.100." + std::to_string(n + 1), n);
  EXPECT_EQ(cipher_.opens, 7) << "one second's worth more";
}

TEST_F(AllowListTest, AFloodOfRefusedPulsesIsLoggedWithinTheLogBudget) {
  vez::testing::LogCapture log;
  // From 1,000 addresses: each one is refused (once a minute).
  const char* nets[] = {"192.0.2.", "198.51.100.", "203.0.113.", "10.9.9."};
  std::size_t refused = 0;
  for (int i = 0; i < 1000; ++i) {
    Node n = otherGroup();
    // Four networks of 250 hosts give 1,000 different addresses: i = 999 becomes 10.9.9.249.
    n.address = nets[i / 250] + std::to_string(i % 250) + ":7000";
    pulse(n);
    refused += sentTo(sink_.take(), n.address, MessageType::PulseRefused).size();
  }
  // Needs a default maxRefusalSources with room for all these addresses, since the clock stands
  // still and no entry grows old.
  EXPECT_EQ(refused, 1000u);
  const auto lines = log.lines();
  EXPECT_EQ(lines.size(), base::kLogBurst);
  // Later lines tell how many were held back.
  advance(std::chrono::seconds(1));
  Node fresh = otherGroup();
  // Host 251 lies outside the 0 to 249 used above, so this address has had no refusal yet and gets
  // one, with its log line.
  fresh.address = "203.0.113.251:7000";
  pulse(fresh);
  // The index is the first line after the burst. The number is the 1,000 refusals less the lines
  // already written.
  EXPECT_EQ(log.lines().at(base::kLogBurst), "log: 950 lines held back (rate limit)");
}

}  // namespace
}  // namespace vez::router::testing
