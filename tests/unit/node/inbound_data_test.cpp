// Data packets that reach the node: whether they are for it, their keys, the
// inbound port list, the write to the device and the direct-link learning.
#include "channel_fixture.hpp"
#include "nat/negotiations.hpp"
#include "tap/checksum.hpp"
#include "vez_test/recording_runner.hpp"

namespace vez::node::testing {
namespace {

using vez::testing::PacketSpec;

constexpr const char* kPeerUrl = "198.51.100.20:5000";

class InboundDataTest : public ChannelFixture {
 protected:
  void SetUp() override {
    startWithAnsweringRouter();
    channel_.savePeer(peer(2, kPeerUrl));
    port_.take();
  }
  base::Bytes packetFrom(std::uint8_t n, PacketSpec spec = {}) const {
    spec.source = ipOf(n);
    spec.destination = ipOf(1);
    return vez::testing::ipv4Packet(spec);
  }
  void receiveData(std::uint8_t from, base::ByteView packet, const std::string& sender) {
    channel_.onDatagram(dataPackage(vez::testing::ethernetFrame(macOf(1), macOf(from), packet)), sender);
  }
};

TEST_F(InboundDataTest, DeliveryByDestinationKeyOrOwnAddressElseRelay) {
  channel_.savePeer(peer(3, "198.51.100.30:5000"));
  struct Case {
    Mac destinationMac;
    const char* destinationIP;
    bool delivered;
  };
  for (const Case c : {Case{macOf(1), "10.8.0.3", true}, Case{macOf(3), "10.8.0.1", true},
                       Case{macOf(3), "10.8.0.3", false}}) {
    SCOPED_TRACE(c.destinationIP);
    raw_.written.clear();
    port_.take();
    const auto packet = vez::testing::ipv4Packet({.source = ipOf(2), .destination = c.destinationIP});
    channel_.onDatagram(dataPackage(vez::testing::ethernetFrame(c.destinationMac, macOf(2), packet)),
                        kRouterA);
    if (c.delivered) {
      ASSERT_EQ(raw_.written.size(), 1u);
      EXPECT_EQ(raw_.written[0], packet) << "decrypted, and the device takes the bare packet";
      EXPECT_TRUE(port_.of(MessageType::DataPackage).empty());
    } else {
      EXPECT_TRUE(raw_.written.empty());
      EXPECT_EQ(port_.of(MessageType::DataPackage, kRouterA).size(), 1u);
    }
  }
}

// With offloads, in-order TCP segments of one flow that arrive in one wake
// reach the device as one large segment, when the host flushes.
TEST_F(InboundDataTest, SegmentsOfOneWakeReachAnOffloadingDeviceJoined) {
  device_.splitOffloads(1168);
  device_.coalesceWrites();
  for (std::uint32_t seq = 1000; seq < 4000; seq += 1000) {
    base::Bytes p = packetFrom(2, {.protocol = vez::testing::kTcp, .sourcePort = 5201, .bodyBytes = 1012});
    p[26] = static_cast<std::uint8_t>(seq >> 8);  // sequence number (low half)
    p[27] = static_cast<std::uint8_t>(seq);
    p[32] = 0x50;  // a 20-byte TCP header carrying 1000 bytes, ACK
    p[33] = 0x10;
    p[36] = p[37] = 0;  // checksum, filled below
    const base::ByteView v(p);
    const std::uint16_t sum = tap::foldComplement(
        tap::onesSum(v.subspan(20), tap::pseudoHeaderSum(v.subspan(12, 4), v.subspan(16, 4), 6, 1020)));
    p[36] = static_cast<std::uint8_t>(sum >> 8);
    p[37] = static_cast<std::uint8_t>(sum);
    receiveData(2, p, kRouterA);
  }
  EXPECT_TRUE(raw_.written.empty()) << "held until the flush";
  device_.flushWrites();
  ASSERT_EQ(raw_.written.size(), 1u);
  auto header = tap::readVirtioNetHeader(raw_.written[0]);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->gsoType, tap::kGsoTcpV4);
  EXPECT_EQ(header->gsoSize, 1000);
  EXPECT_EQ(raw_.written[0].size(), tap::kVirtioNetHeaderBytes + 40 + 3000);

  // Anything else goes at once, behind a plain header.
  raw_.written.clear();
  const base::Bytes ping = packetFrom(2);
  receiveData(2, ping, kRouterA);
  ASSERT_EQ(raw_.written.size(), 1u);
  base::Bytes expected(tap::kVirtioNetHeaderBytes, 0);
  expected.insert(expected.end(), ping.begin(), ping.end());
  EXPECT_EQ(raw_.written[0], expected);
}

TEST_F(InboundDataTest, SenderCountsAsAliveEvenWhenThePortListRefusesThePacket) {
  state_.act.InitPort("22", "", "", "");
  const auto refused =
      packetFrom(2, {.protocol = vez::testing::kTcp, .sourcePort = 5555, .destinationPort = 80});
  receiveData(2, refused, kRouterA);
  EXPECT_TRUE(raw_.written.empty());
  EXPECT_EQ(state_.peers.lastReceive(ipOf(2)), clock_.wallNow());

  const auto allowed =
      packetFrom(2, {.protocol = vez::testing::kTcp, .sourcePort = 5555, .destinationPort = 22});
  receiveData(2, allowed, kRouterA);
  ASSERT_EQ(raw_.written.size(), 1u);
  EXPECT_EQ(raw_.written[0], allowed);
}

TEST_F(InboundDataTest, DirectLinkIsLearnedOnlyFromPacketsThatCameStraightFromThePeer) {
  channel_.savePeer(peer(2, kPeerUrl));
  port_.take();

  // 1. Relayed by the router: written, nothing learned.
  receiveData(2, packetFrom(2), kRouterA);
  EXPECT_EQ(raw_.written.size(), 1u);
  EXPECT_FALSE(stored(2)->CanDirectConnect);
  EXPECT_TRUE(port_.sent().empty());

  // 2. Straight from an address the node has no reason to expect: answered
  //    there (the peer confirms with its MAC), nothing recorded.
  receiveData(2, packetFrom(2), "198.51.100.66:5001");
  ASSERT_EQ(port_.of(MessageType::ConnectionAnswer, "198.51.100.66:5001").size(), 1u);
  EXPECT_EQ(base::toString(port_.sent()[0].msg.Payload), macTextOf(1));
  EXPECT_FALSE(stored(2)->CanDirectConnect);
  EXPECT_EQ(stored(2)->UDPUrl, kPeerUrl);

  // 3. From the peer's public IP at another port, once the negotiation the
  //    introduction opened has ended: answered, nothing recorded.
  step(nat::kNegotiationWindow + 1s);
  receiveData(2, packetFrom(2), "198.51.100.20:5001");
  EXPECT_FALSE(stored(2)->CanDirectConnect);

  // 4. The same while negotiating (introduced again): the record now says
  //    direct at that address.
  channel_.savePeer(peer(2, kPeerUrl));
  port_.take();
  receiveData(2, packetFrom(2), "198.51.100.20:5001");
  ASSERT_EQ(port_.of(MessageType::ConnectionAnswer, "198.51.100.20:5001").size(), 1u);
  EXPECT_TRUE(stored(2)->CanDirectConnect);
  EXPECT_EQ(stored(2)->UDPUrl, "198.51.100.20:5001");

  // 5. Already direct: a third address is answered but not recorded.
  port_.take();
  receiveData(2, packetFrom(2), "198.51.100.20:5002");
  EXPECT_EQ(port_.of(MessageType::ConnectionAnswer, "198.51.100.20:5002").size(), 1u);
  EXPECT_EQ(stored(2)->UDPUrl, "198.51.100.20:5001");

  // 6. At the recorded address: nothing to answer.
  port_.take();
  receiveData(2, packetFrom(2), "198.51.100.20:5001");
  EXPECT_TRUE(port_.sent().empty());

  // 7. From a MAC without a record: dropped, nothing learned, nothing sent.
  receiveData(4, packetFrom(4), "198.51.100.40:5000");
  EXPECT_EQ(raw_.written.size(), 6u);
  EXPECT_TRUE(port_.sent().empty());
  EXPECT_EQ(stored(4), nullptr);
}

TEST_F(InboundDataTest, RandomKeyAnnouncedForThisNodeOpensTheFrame) {
  // The sender draws a key and seals it with this node's public key.
  keys::RandomKey senderKeys;
  ASSERT_TRUE(senderKeys.UpdateKey(ipOf(1), vez::testing::rsaKeyPair(0).publicPem));
  for (std::uint8_t pattern : {1, 2}) {  // the same announced key twice
    const auto packet = packetFrom(2, {.pattern = pattern});
    wire::UdpMsg msg;
    msg.Group = kGroup;
    msg.Cipherkey = senderKeys.pair(ipOf(1))->KeyCipher;
    ASSERT_TRUE(senderKeys.find(ipOf(1))->cipher.encryptFrame(
        vez::testing::ethernetFrame(macOf(1), macOf(2), packet), msg.Payload));
    ASSERT_NE(openWithNetworkKey(msg.Payload), vez::testing::ethernetFrame(macOf(1), macOf(2), packet));
    channel_.onDatagram(msg.ToBytes(), kRouterA);
    ASSERT_EQ(raw_.written.size(), pattern);
    EXPECT_EQ(raw_.written.back(), packet);
  }
}

// A key that does not open the frame names the peer of the frame's source
// MAC; it is forgotten only when the datagram came from that peer's recorded
// address (anyone can put a peer's MAC into a frame and relay it).
TEST_F(InboundDataTest, KeyThatDoesNotOpenRemovesThePeerOnlyFromItsRecordedAddress) {
  wire::UdpMsg msg;
  msg.Group = kGroup;
  msg.Cipherkey = base::Bytes(210, 0x5a);
  msg.Payload = sealWithNetworkKey(vez::testing::ethernetFrame(macOf(1), macOf(2), packetFrom(2)));
  for (const char* elsewhere : {kRouterA, "198.51.100.99:5000", "198.51.100.20:5001"}) {
    channel_.onDatagram(msg.ToBytes(), elsewhere);
    EXPECT_NE(stored(2), nullptr) << elsewhere;
  }
  EXPECT_TRUE(raw_.written.empty());
  EXPECT_EQ(state_.counters.drops[static_cast<std::size_t>(DropReason::kBadDecryption)], 3u);
  channel_.onDatagram(msg.ToBytes(), kPeerUrl);
  EXPECT_TRUE(raw_.written.empty());
  EXPECT_EQ(stored(2), nullptr);
  EXPECT_FALSE(state_.peers.lastReceive(ipOf(2)).has_value()) << "an unopened frame proves nothing";
}

// What RSA with implicit rejection hands back for a block that is not this
// node's: a key, but the wrong one. The frame is dropped, the pair cached for
// the source stays, and only the recorded address can make it forget the peer.
TEST_F(InboundDataTest, ACipherkeyThatDecryptsToTheWrongKeyIsADrop) {
  // Fixed keys: whether garbage happens to end in valid padding must not
  // depend on the run.
  const base::Bytes keyA(32, 0xA5), keyB(32, 0xB6);
  auto sealedForThisNode = [](const base::Bytes& key) {
    return *cryption::RsaEncrypt(key, vez::testing::rsaKeyPair(0).publicPem);
  };
  wire::UdpMsg good;
  good.Group = kGroup;
  good.Cipherkey = sealedForThisNode(keyA);
  const base::Bytes frame = vez::testing::ethernetFrame(macOf(1), macOf(2), packetFrom(2));
  ASSERT_TRUE(framecrypt::FrameCipher(keyA).encryptFrame(frame, good.Payload));
  channel_.onDatagram(good.ToBytes(), kPeerUrl);
  ASSERT_EQ(raw_.written.size(), 1u);

  wire::UdpMsg wrong = good;
  wrong.Cipherkey = sealedForThisNode(keyB);
  channel_.onDatagram(wrong.ToBytes(), kRouterA);
  EXPECT_EQ(raw_.written.size(), 1u);
  EXPECT_NE(stored(2), nullptr);
  EXPECT_EQ(state_.counters.drops[static_cast<std::size_t>(DropReason::kBadDecryption)], 1u);

  channel_.onDatagram(good.ToBytes(), kRouterA);
  EXPECT_EQ(raw_.written.size(), 2u);
  channel_.onDatagram(wrong.ToBytes(), kPeerUrl);
  EXPECT_EQ(raw_.written.size(), 2u);
  EXPECT_EQ(stored(2), nullptr);
}

TEST_F(InboundDataTest, ASenderAnnouncingEverNewKeysGetsOnlyItsBudgetOfRsaAndKeepsItsRecord) {
  channel_.savePeer(peer(2, kPeerUrl));
  auto announceNewKey = [&] {
    keys::RandomKey senderKeys;
    EXPECT_TRUE(senderKeys.UpdateKey(ipOf(1), vez::testing::rsaKeyPair(0).publicPem));
    wire::UdpMsg msg;
    msg.Group = kGroup;
    msg.Cipherkey = senderKeys.pair(ipOf(1))->KeyCipher;
    EXPECT_TRUE(senderKeys.find(ipOf(1))->cipher.encryptFrame(
        vez::testing::ethernetFrame(macOf(1), macOf(2), packetFrom(2)), msg.Payload));
    channel_.onDatagram(msg.ToBytes(), kPeerUrl);
  };
  constexpr std::size_t kTries = kKeyOpsBurst + 10;
  for (std::size_t i = 0; i < kTries; ++i) announceNewKey();
  EXPECT_EQ(raw_.written.size(), kKeyOpsBurst);
  EXPECT_EQ(state_.counters.drops[static_cast<std::size_t>(DropReason::kKeyBudget)], 10u);
  EXPECT_NE(stored(2), nullptr) << "a spent budget is no reason to forget the peer";
  // The budget refills with time.
  step(kKeyOpsEvery);
  announceNewKey();
  EXPECT_EQ(raw_.written.size(), kKeyOpsBurst + 1);
}

// Only a frame that decrypts and whose inner source belongs to the record of
// its source MAC (the peer's address, or a network the route list reaches
// through that peer) reaches the device; the rest is counted, changes no
// receive time and is not learned from. Relayed or direct makes no difference.
TEST_F(InboundDataTest, InnerSourceMustBelongToTheRecordOfTheSendingMac) {
  channel_.savePeer(peer(3, "198.51.100.30:5000"));
  vez::testing::RecordingRunner runner;
  ASSERT_TRUE(state_.routerlist
                  .initRouterList("192.168.50.0/24 gw 10.8.0.2", runner, ifcfg::HostOs::kLinux,
                                  [](const std::string&) {})
                  .ok());
  port_.take();
  struct Case {
    const char* name;
    std::uint8_t mac;
    const char* source;
    bool delivered;
  };
  const Case cases[] = {
      {"the peer's own address", 2, "10.8.0.2", true},
      {"a host behind the peer as gateway", 2, "192.168.50.5", true},
      {"another peer's address", 2, "10.8.0.3", false},
      {"this node's own address", 2, "10.8.0.1", false},
      {"behind a gateway that is another peer", 3, "192.168.50.5", false},
      {"an address nobody holds", 2, "10.8.0.77", false},
      {"a MAC without a record", 4, "10.8.0.4", false},
  };
  for (const char* sender : {kRouterA, "198.51.100.30:5000"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " via " + sender);
      raw_.written.clear();
      state_.counters.drops = {};
      const auto packet = vez::testing::ipv4Packet({.source = c.source, .destination = ipOf(1)});
      const auto before = state_.peers.receiveTimes().size();
      clock_.advance(1s);
      receiveData(c.mac, packet, sender);
      EXPECT_EQ(raw_.written.size(), c.delivered ? 1u : 0u);
      EXPECT_EQ(state_.counters.drops[static_cast<std::size_t>(DropReason::kForeignSource)],
                c.delivered ? 0u : 1u);
      if (!c.delivered) {
        EXPECT_EQ(state_.peers.receiveTimes().size(), before);
        auto heard = state_.peers.lastReceive(c.source);
        EXPECT_TRUE(!heard || *heard < clock_.wallNow()) << "a refused frame says nothing of its source";
      }
    }
  }
  EXPECT_FALSE(stored(3)->CanDirectConnect) << "nothing learned from frames the record does not own";
  EXPECT_EQ(stored(4), nullptr);
}

// Garbage under the right header (a sender without the key): dropped and
// counted, never delivered as it stands, and it keeps nobody alive.
TEST_F(InboundDataTest, FramesThatDoNotDecryptAreDroppedAndCounted) {
  const base::Bytes frame = vez::testing::ethernetFrame(macOf(1), macOf(2), packetFrom(2));
  base::Bytes payload = sealWithNetworkKey(frame);
  std::size_t refused = 0;
  for (std::uint8_t x = 1; x < 40; ++x) {
    base::Bytes forged = payload;
    for (std::size_t i = 34; i < forged.size(); ++i) forged[i] ^= static_cast<std::uint8_t>(x + i);
    wire::UdpMsg msg;
    msg.Group = kGroup;
    msg.Payload = forged;
    raw_.written.clear();
    channel_.onDatagram(msg.ToBytes(), kRouterA);
    for (const auto& w : raw_.written) EXPECT_NE(w, base::Bytes(forged.begin() + 14, forged.end()));
    refused += raw_.written.empty();
  }
  EXPECT_GE(refused, 35u);
  EXPECT_EQ(state_.counters.drops[static_cast<std::size_t>(DropReason::kBadDecryption)], refused);
  EXPECT_FALSE(state_.peers.lastReceive(ipOf(2)).has_value());
}

// A flood of new keys from ever new addresses: each address stays within its
// own budget, yet the node does no more private-key work than its own budget
// allows: the burst at once, then kNodeKeyOpsPerSecond however it is asked.
TEST_F(InboundDataTest, NewKeysFromManyAddressesGetOnlyTheNodesBudgetOfRsa) {
  const base::Bytes frame = vez::testing::ethernetFrame(macOf(1), macOf(2), packetFrom(2));
  keys::RandomKey senderKeys;
  auto floodFrom = [&](int first, int count) {
    for (int n = first; n < first + count; ++n) {
      ASSERT_TRUE(senderKeys.UpdateKey(ipOf(1), vez::testing::rsaKeyPair(0).publicPem));
      wire::UdpMsg msg;
      msg.Group = kGroup;
      msg.Cipherkey = senderKeys.pair(ipOf(1))->KeyCipher;
      ASSERT_TRUE(senderKeys.find(ipOf(1))->cipher.encryptFrame(frame, msg.Payload));
      const std::string sender = (n < 256 ? "198.51.100." : "203.0.113.") + std::to_string(n % 256) + ":4000";
      channel_.onDatagram(msg.ToBytes(), sender);
    }
  };
  constexpr int kSenders = 300;
  static_assert(kSenders > static_cast<int>(kNodeKeyOpsBurst) + static_cast<int>(kNodeKeyOpsPerSecond));
  floodFrom(0, kSenders);
  const auto budgetDrops = [&] {
    return state_.counters.drops[static_cast<std::size_t>(DropReason::kKeyBudget)];
  };
  EXPECT_EQ(raw_.written.size(), kNodeKeyOpsBurst);
  EXPECT_EQ(state_.counters.privateKeyOps, kNodeKeyOpsBurst);
  EXPECT_EQ(budgetDrops(), kSenders - kNodeKeyOpsBurst);
  // The flood goes on for a second, in tenths: one second's worth more.
  static_assert(40 > kNodeKeyOpsPerSecond / 10, "each tenth asks for more than it refills");
  for (int tenth = 0; tenth < 10; ++tenth) {
    step(100ms, 100ms);
    floodFrom(kSenders + tenth * 40, 40);
  }
  EXPECT_EQ(state_.counters.privateKeyOps, kNodeKeyOpsBurst + kNodeKeyOpsPerSecond);
  EXPECT_EQ(raw_.written.size(), kNodeKeyOpsBurst + kNodeKeyOpsPerSecond);
  EXPECT_NE(stored(2), nullptr);
}

TEST_F(InboundDataTest, AFloodInDebugModeWritesABoundedLogAndSaysWhatItHeldBack) {
  state_.MyConfig.Debug = true;
  base::Logger::instance().setDebug(true);
  const std::size_t before = logs_.lines().size();
  constexpr int kPackets = 1000;
  for (int i = 0; i < kPackets; ++i) receiveData(2, packetFrom(2), kPeerUrl);
  const std::size_t written = logs_.lines().size() - before;
  EXPECT_EQ(raw_.written.size(), static_cast<std::size_t>(kPackets)) << "every packet is still delivered";
  // Unlimited, each packet writes more than five lines.
  EXPECT_LT(written, 8 * static_cast<std::size_t>(base::kLogBurst));
  EXPECT_GT(state_.packetLog.heldBack(), static_cast<std::uint64_t>(kPackets));
  step(1s);
  receiveData(2, packetFrom(2), kPeerUrl);
  base::Logger::instance().setDebug(false);
  bool told = false;
  for (const auto& line : logs_.lines())
    told = told || line.find("lines held back (rate limit)") != std::string::npos;
  EXPECT_TRUE(told);
}

}  // namespace
}  // namespace vez::node::testing
