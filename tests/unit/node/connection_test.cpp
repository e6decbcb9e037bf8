// Introductions from routers (AskConnection), the direct-path answers between
// peers and the LAN probes.
#include "channel_fixture.hpp"
#include "nat/negotiations.hpp"

namespace vez::node::testing {
namespace {

using wire::NATType;

constexpr const char* kPeerUrl = "203.0.113.9:40001";

// Starts the channel with one router that has not answered a pulse, so the node's NAT type stays
// unknown until a test sets it. Emptying the port's record last keeps the start-up traffic out of
// each test's counts.
class ConnectionTest : public ChannelFixture {
 protected:
  void SetUp() override {
    state_.scanLimits = {0,
                         0};  // the port scan's probes would mix with the answers; scan_test.cpp covers them
    addRouter(kRouterA);
    start();
    port_.take();
  }
  // Send times, in milliseconds since the fixture was built, of the ConnectionAnswers to kPeerUrl
  // alone. Callers subtract the time of their own introduction.
  std::vector<std::int64_t> answerTimes() const {
    std::vector<std::int64_t> out;
    for (const auto& s : port_.of(MessageType::ConnectionAnswer, kPeerUrl)) out.push_back(msAt(s));
    return out;
  }
};

struct AnswerCase {
  const char* name;
  std::optional<NATType> own;  // none: no router answer yet
  NATType peer;
  std::vector<std::int64_t> atMs;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AskConnectionAnswersTest : public ConnectionTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AskConnectionAnswersTest, AnswersTwiceWhenBothAreSymmetricElseThrice) {
  const AnswerCase& c = GetParam();
  if (c.own) state_.MyNatType = *c.own;
  wire::Peerinfo p = peer(2, kPeerUrl);
  p.NatType = c.peer;
  const auto t0 = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - t0_).count();
  introduce(p);
  // The tick must divide the 50 ms spacing, because a send is stamped with the clock after a whole
  // tick. With the default of 100 ms, the answer due at 50 would be recorded at 100.
  step(500ms, 10ms);
  auto times = answerTimes();
  for (auto& t : times) t -= t0;
  EXPECT_EQ(times, c.atMs);
  for (const auto& s : port_.of(MessageType::ConnectionAnswer)) {
    EXPECT_EQ(base::toString(s.msg.Payload), macTextOf(1));
  }
  EXPECT_NE(stored(2), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    NatTypes, AskConnectionAnswersTest,
    ::testing::Values(AnswerCase{"BothSymmetric", NATType::Symmetric, NATType::Symmetric, {0, 50}},
                      // The fourth: the reply scan's first answer, right after the third.
                      AnswerCase{"OwnSymmetricUdpFirewall",
                                 NATType::SymmetricUDPFirewall,
                                 NATType::FullCone,
                                 {0, 50, 100, 100}},
                      AnswerCase{"PeerSymmetric", NATType::FullCone, NATType::Symmetric, {0, 50, 100}},
                      AnswerCase{"OwnUnknownCountsAsSymmetric", std::nullopt, NATType::Symmetric, {0, 50}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, IntroductionsComeOnlyFromConfiguredRouters) {
  introduce(peer(2, kPeerUrl), "203.0.113.66:7000");
  // An accepted introduction is answered at 0 and 50 ms and at times 100 ms, so silence over 200
  // ms shows that this one was dropped.
  step(200ms, 10ms);
  EXPECT_EQ(stored(2), nullptr);
  EXPECT_TRUE(port_.sent().empty());
}

// key selects what the introduction carries as the peer's public key: sealed by the router, bytes
// that do not open, or the bare PEM. saved tells whether the peer should be stored at all.
struct VouchCase {
  const char* name;
  bool routerHasKey;
  enum { Vouched, Garbage, Plain } key;
  bool saved;
};

void PrintTo(const VouchCase& c, std::ostream* os) { *os << c.name; }

class RouterVouchedKeyTest : public ConnectionTest, public ::testing::WithParamInterface<VouchCase> {};

TEST_P(RouterVouchedKeyTest, PeerKeyIsOpenedWithTheRoutersPublicKey) {
  const VouchCase& c = GetParam();
  const auto& router = vez::testing::rsaKeyPair(1);
  const auto& other = vez::testing::rsaKeyPair(2);
  // Routers are kept by URL, so this replaces the keyless entry that SetUp added.
  if (c.routerHasKey) addRouter(kRouterA, 7001, base::toString(router.publicPem));
  wire::Peerinfo p = peer(2, kPeerUrl);
  p.EnableAsymmetric = true;
  switch (c.key) {
    case VouchCase::Vouched:
      // Encrypting with the router's private key lets the node open the result with the router's
      // public key, which ties the peer's key to that router.
      p.Publickey = *cryption::RsaKey::parse(router.privatePem).encrypt(other.publicPem);
      break;
    case VouchCase::Garbage:
      p.Publickey = base::Bytes(420, 0x33);
      break;
    case VouchCase::Plain:
      p.Publickey = other.publicPem;
      break;
  }
  introduce(p);
  step(200ms, 10ms);
  // A key that does not open rejects the whole introduction: the peer is not stored without a key,
  // and no answer goes out.
  if (!c.saved) {
    EXPECT_EQ(stored(2), nullptr);
    EXPECT_TRUE(port_.sent().empty());
    return;
  }
  ASSERT_NE(stored(2), nullptr);
  EXPECT_EQ(stored(2)->Publickey, other.publicPem);
  // The peer got a random key sealed for it alone.
  const keys::KeyPare* pair = state_.sendkey.pair(ipOf(2));
  ASSERT_NE(pair, nullptr);
  // Only the peer's private key opens KeyCipher, and it must give back the same AES key that this
  // node keeps for sending.
  EXPECT_EQ(*cryption::RsaKey::parse(other.privatePem).decrypt(pair->KeyCipher), pair->AesKey);
}

INSTANTIATE_TEST_SUITE_P(Keys, RouterVouchedKeyTest,
                         ::testing::Values(VouchCase{"Vouched", true, VouchCase::Vouched, true},
                                           VouchCase{"DoesNotOpen", true, VouchCase::Garbage, false},
                                           VouchCase{"RouterWithoutKeyPassesItOn", false, VouchCase::Plain,
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, UnregisteredKeyAtAsymmetricLevelOneStopsFramesToTheFreshPeer) {
  state_.MyConfig.UseAsymmetricKey = true;
  state_.MyConfig.Aclevel = 1;
  const auto& other = vez::testing::rsaKeyPair(2);
  // Both passes use one channel, and the order matters: the peer is first stored with its key
  // removed, and the second introduction must then bring the key in once the certificate is
  // registered.
  for (bool registered : {false, true}) {
    SCOPED_TRACE(registered);
    if (registered) {
      ASSERT_TRUE(files_.write("/tmp/peer.cert", other.publicPem, 0644).ok());
      ASSERT_TRUE(certs_.RegisterCert("/tmp/peer.cert").ok());
    }
    wire::Peerinfo p = peer(2, kPeerUrl);
    p.EnableAsymmetric = true;
    p.Publickey = other.publicPem;
    introduce(p);
    // An unregistered key is blanked, but the peer itself stays in the table.
    EXPECT_EQ(stored(2)->Publickey.empty(), !registered);
    port_.take();
    base::Bytes frame = frameTo(2);
    channel_.onFrame(frame);
    const auto sent = port_.of(MessageType::DataPackage);
    // Without a registered key the frame is held back entirely; it does not fall back to the
    // shared network key.
    ASSERT_EQ(sent.size(), registered ? 1u : 0u);
    if (registered) {
      EXPECT_FALSE(sent[0].msg.Cipherkey.empty()) << "a random key for the registered peer";
    }
  }
}

class ConnectionAnswerTest : public ConnectionTest, public ::testing::WithParamInterface<MessageType> {};

// Runs once with an answer and once with a success. Both must make the path direct, but only the
// answer gets a reply.
TEST_P(ConnectionAnswerTest, AnswerFromThePeersOtherPublicIPMakesItDirectThere) {
  state_.configServerAddress = "203.0.113.50:6000";
  wire::Peerinfo p = peer(2, kPeerUrl);
  // The answer below comes from this IP but from port 40001, not 40500, so the match rests on the
  // IP alone.
  p.StunHost = "203.0.113.7:40500";  // what the router's test port saw of the peer
  introduce(p);
  port_.take();
  receive(GetParam(), macTextOf(2), "203.0.113.7:40001");

  EXPECT_TRUE(stored(2)->CanDirectConnect);
  EXPECT_EQ(stored(2)->UDPUrl, "203.0.113.7:40001");
  EXPECT_EQ(state_.peers.lastReceive(ipOf(2)), clock_.wallNow());
  EXPECT_EQ(channel_.connectionSuccessStatus().at(ipOf(2)), "203.0.113.7:40001");
  ASSERT_EQ(host_.reports.size(), 1u);
  // The pair holds the IP the answer came from, then the one the router had given.
  EXPECT_EQ(host_.reports[0], std::make_pair(std::string("203.0.113.7"), std::string("203.0.113.9")));
  const auto success = port_.of(MessageType::ConnectionSuccess, "203.0.113.7:40001");
  // Only an answer is confirmed. If a success drew another success, two nodes could go on
  // confirming each other without end.
  if (GetParam() == MessageType::ConnectionAnswer) {
    ASSERT_EQ(success.size(), 1u);
    EXPECT_EQ(success[0].msg.Group, kGroup);
    EXPECT_EQ(base::toString(success[0].msg.Payload), macTextOf(1));
  } else {
    EXPECT_TRUE(success.empty()) << "a success is not answered";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConnectionAnswerTest,
                         ::testing::Values(MessageType::ConnectionAnswer, MessageType::ConnectionSuccess));

// An answer names its peer by a MAC text anyone can copy, from a source
// address anyone can write. It moves the peer's path only while this node
// negotiates with the peer, and only to an address it has reason to expect.
struct PathCase {
  const char* name;
  MessageType type;
  const char* from;
  bool windowOver;  // the negotiation that the introduction opened has ended
  bool moved;       // the path now leads to `from`
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class PathChangeTest : public ConnectionTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathChangeTest, AnAnswerMovesAPathOnlyToAnExpectedAddressWhileNegotiating) {
  const PathCase& c = GetParam();
  state_.configServerAddress = "203.0.113.50:6000";
  state_.MyNatType = NATType::FullCone;  // no reply scan
  wire::Peerinfo p = peer(2, kPeerUrl);
  p.StunHost = "203.0.113.10:41000";
  p.LocalURL = {"192.168.1.20:4000", "[fd00::20]:4000"};
  introduce(p);
  // Lets the answers to the introduction go out first, so that take() removes them and the final
  // checks see only what the received message caused.
  step(200ms, 10ms);
  // One second past the window the negotiation is over, while the peer stays stored.
  if (c.windowOver) step(nat::kNegotiationWindow + 1s);
  port_.take();

  receive(c.type, macTextOf(2), c.from);

  const wire::Peerinfo& now = *stored(2);
  if (c.type == MessageType::LanConnectionAnswer) {
    EXPECT_EQ(now.IsSameLan, c.moved);
    // When a LAN answer is accepted, the reported list shrinks to the one address that answered,
    // spelled as the sender address was. Otherwise the list stays as introduced.
    EXPECT_EQ(now.LocalURL, c.moved ? std::vector<std::string>{c.from} : p.LocalURL);
    return;
  }
  EXPECT_EQ(now.CanDirectConnect, c.moved);
  EXPECT_EQ(now.UDPUrl, c.moved ? c.from : kPeerUrl);
  EXPECT_EQ(channel_.connectionSuccessStatus().count(ipOf(2)), c.moved ? 1u : 0u);
  EXPECT_EQ(port_.of(MessageType::ConnectionSuccess).size(),
            c.moved && c.type == MessageType::ConnectionAnswer ? 1u : 0u);
  if (!c.moved) {
    EXPECT_TRUE(port_.sent().empty()) << "nothing is sent to an unexpected address";
    EXPECT_TRUE(host_.reports.empty()) << "nor reported as the peer's public IP";
  }
}

constexpr MessageType kAnswer = MessageType::ConnectionAnswer;
constexpr MessageType kSuccess = MessageType::ConnectionSuccess;
constexpr MessageType kLan = MessageType::LanConnectionAnswer;

INSTANTIATE_TEST_SUITE_P(
    Answers, PathChangeTest,
    ::testing::Values(PathCase{"AtTheAddressTheRouterGave", kAnswer, kPeerUrl, false, true},
                      PathCase{"AtTheAddressTheRouterGaveLater", kSuccess, kPeerUrl, true, true},
                      PathCase{"SameIPOtherPort", kAnswer, "203.0.113.9:52001", false, true},
                      PathCase{"SameIPOtherPortLater", kAnswer, "203.0.113.9:52001", true, false},
                      PathCase{"TestPortIP", kSuccess, "203.0.113.10:52001", false, true},
                      PathCase{"ALanAddress", kAnswer, "192.168.1.20:4000", false, true},
                      PathCase{"Stranger", kAnswer, "198.51.100.66:40001", false, false},
                      PathCase{"StrangerSuccess", kSuccess, "198.51.100.66:40001", false, false},
                      PathCase{"ARouter", kSuccess, kRouterA, false, false},
                      PathCase{"LanReported", kLan, "192.168.1.20:4000", false, true},
                      PathCase{"LanReportedIPv6", kLan, "[fd00:0:0::20]:4000", false, true},
                      PathCase{"LanReportedLater", kLan, "192.168.1.20:4000", true, false},
                      PathCase{"LanOtherPort", kLan, "192.168.1.20:4001", false, false},
                      PathCase{"LanUnreported", kLan, "192.168.1.66:4000", false, false},
                      PathCase{"LanAtThePublicAddress", kLan, kPeerUrl, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, APathInUseIsRefreshedByItsOwnAddressAtAnyTime) {
  state_.MyNatType = NATType::FullCone;
  wire::Peerinfo p = peer(2, kPeerUrl);
  p.LocalURL = {"192.168.1.20:4000"};
  introduce(p);
  // Both paths must be taken into use while the negotiation is open. The same LAN answer arriving
  // for the first time after the window would be refused.
  receive(MessageType::ConnectionAnswer, macTextOf(2), kPeerUrl);
  receive(MessageType::LanConnectionAnswer, macTextOf(2), "192.168.1.20:4000");
  step(nat::kNegotiationWindow + 100s);
  // No time passes between this reading and the two messages, so the refreshed times must equal it
  // exactly.
  const auto confirmed = clock_.wallNow();
  receive(MessageType::ConnectionSuccess, macTextOf(2), kPeerUrl);
  receive(MessageType::LanConnectionAnswer, macTextOf(2), "192.168.1.20:4000");
  EXPECT_EQ(stored(2)->UpdateTime, confirmed);
  EXPECT_EQ(state_.peers.lastReceive(ipOf(2)), confirmed);
  EXPECT_TRUE(stored(2)->CanDirectConnect);
  EXPECT_TRUE(stored(2)->IsSameLan);
}

TEST_F(ConnectionTest, AnswersForUnknownPeersAreIgnored) {
  for (auto type :
       {MessageType::ConnectionAnswer, MessageType::ConnectionSuccess, MessageType::LanConnectionAnswer}) {
    // No peer with this MAC was introduced, and an answer alone must not create one.
    receive(type, macTextOf(7), "203.0.113.7:40001");
  }
  EXPECT_TRUE(channel_.peers().empty());
  EXPECT_TRUE(channel_.connectionSuccessStatus().empty());
  EXPECT_TRUE(port_.sent().empty());
}

TEST_F(ConnectionTest, LanProbeGoesOnlyToUsableLanAddressesOfPeersBehindTheSamePublicIP) {
  host_.addresses = {"192.168.1.5", "fe80::5"};
  pulseAnswer("198.51.100.7:4000");
  settle();
  wire::Peerinfo same = peer(2, "198.51.100.7:5000");
  same.LocalURL = {"192.168.1.20", "192.168.1.20:0", "192.168.1.5:4000", "192.168.1.20:4000"};
  wire::Peerinfo elsewhere = peer(3, "198.51.100.30:5000");
  elsewhere.LocalURL = {"192.168.1.30:4000"};
  // The record is emptied before the peers are saved because savePeer sends the first probe at
  // once.
  port_.take();
  channel_.savePeer(same);
  channel_.savePeer(elsewhere);

  const auto probes = port_.of(MessageType::AskLanConnection);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].address, "192.168.1.20:4000");
  EXPECT_EQ(probes[0].msg.Group, kGroup);
  // The probe names the MAC it is looking for, so that another machine now using the address can
  // tell it is not meant.
  EXPECT_EQ(base::toString(probes[0].msg.Payload), macTextOf(2));
  // The probe loop repeats it every 30 s.
  step(30s);
  // The count includes the probe sent on saving, so the loop has added just one, and still none
  // for peer 3.
  EXPECT_EQ(port_.of(MessageType::AskLanConnection).size(), 2u);
}

TEST_F(ConnectionTest, LanQuestionsAreAnsweredOnlyForTheOwnMac) {
  receive(MessageType::AskLanConnection, macTextOf(4), "192.168.1.40:4000");
  EXPECT_TRUE(port_.sent().empty()) << "a stale LAN address now used by another node";
  receive(MessageType::AskLanConnection, macTextOf(1), "192.168.1.40:4000");
  ASSERT_EQ(port_.of(MessageType::LanConnectionAnswer, "192.168.1.40:4000").size(), 1u);
  // The first question drew no reply, so entry 0 is the answer to the second. It carries this
  // node's own MAC, by which the asker finds the peer in its table.
  EXPECT_EQ(base::toString(port_.sent()[0].msg.Payload), macTextOf(1));
}

}  // namespace
}  // namespace vez::node::testing
