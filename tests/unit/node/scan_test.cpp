// Port scans and reply scans as the channel starts them: after an
// introduction, on a router's request, and the byte forms they send.
#include "channel_fixture.hpp"
#include "nat/negotiations.hpp"

namespace vez::node::testing {
namespace {

using wire::NATType;

// The peer's known public address. Its text is 17 characters long, a number the byte-form test
// below writes out as a length.
constexpr const char* kPeerUrl = "203.0.113.9:40001";

class ScanTest : public ChannelFixture {
 protected:
  void SetUp() override { startWithAnsweringRouter(); }
  // Builds the request as a router would pass it on, with peer n as the requester. It only
  // delivers the datagram and advances no time, so the caller must step the clock before looking
  // for answers.
  void request(MessageType type, std::uint8_t n, const std::string& sender) {
    wire::UdpMsg msg;
    msg.MsgType = type;
    msg.Payload = peer(n, kPeerUrl).ToBytes("");
    msg.Domain = "198.51.100.7:4000";
    channel_.onDatagram(msg.ToBytes(), sender);
  }
};

// The pair of NAT types and the number of scans of each kind that must be running 200 ms after the
// introduction.
struct ScanCase {
  const char* name;
  NATType own;
  NATType peer;
  std::size_t replyScans;
  std::size_t portScans;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class IntroductionScanTest : public ScanTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(IntroductionScanTest, NatTypesDecideWhichScansStart) {
  const ScanCase& c = GetParam();
  // The node's own type comes from the router's answer, the peer's from its introduced record. The
  // answer therefore has to be handled before the introduction, which is when the scans are
  // chosen.
  pulseAnswer("198.51.100.7:4000", kRouterA, c.own);
  settle();
  port_.take();
  wire::Peerinfo p = peer(2, kPeerUrl);
  p.NatType = c.peer;
  introduce(p);
  step(200ms, 10ms);
  EXPECT_EQ(channel_.replyScanner().running(), c.replyScans);
  EXPECT_EQ(channel_.portScanner().runningScans(), c.portScans);
  // The notice asking the peer for a reply scan travels through the router, and it must be there
  // exactly when a port scan was started.
  EXPECT_EQ(port_.of(MessageType::StartReplyScan, kRouterA).empty(), c.portScans == 0);
  // Probes of the scan go to the peer's public IP only, on ports around its known one.
  for (const auto& s : port_.of(MessageType::ConnectionAnswer)) {
    EXPECT_EQ(s.address.rfind("203.0.113.9:", 0), 0u) << s.address;
  }
}

// Two symmetric NATs start nothing. A reply scan of the node's own starts only where its own type
// is SymmetricUDPFirewall: with the types the other way round, in OwnSymmetricPeerFirewall, just
// the port scan runs.
INSTANTIATE_TEST_SUITE_P(
    NatTypes, IntroductionScanTest,
    ::testing::Values(ScanCase{"BothSymmetric", NATType::Symmetric, NATType::Symmetric, 0, 0},
                      ScanCase{"OwnFirewallPeerCone", NATType::SymmetricUDPFirewall, NATType::FullCone, 1, 1},
                      ScanCase{"OwnConePeerSymmetric", NATType::FullCone, NATType::Symmetric, 0, 1},
                      ScanCase{"OwnSymmetricPeerFirewall", NATType::Symmetric, NATType::SymmetricUDPFirewall,
                               0, 1},
                      ScanCase{"BothPortRestricted", NATType::PortRestricted, NATType::PortRestricted, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanTest, AnAnswerFromThePeerEndsTheScanAndTellsItsReplyScanToStop) {
  wire::Peerinfo p = peer(2, kPeerUrl);
  p.NatType = NATType::Symmetric;
  introduce(p);
  step(300ms, 10ms);
  ASSERT_EQ(channel_.portScanner().runningScans(), 1u);
  // The answer comes from port 52001, not from the introduced 40001, as happens when a NAT opens a
  // new port for each destination. It must still end the scan.
  receive(MessageType::ConnectionAnswer, macTextOf(2), "203.0.113.9:52001");
  step(100ms, 10ms);
  EXPECT_EQ(channel_.portScanner().runningScans(), 0u);
  EXPECT_EQ(port_.of(MessageType::StopReplyScan, kRouterA).size(), 1u);
  const std::size_t sent = port_.sent().size();
  step(1s, 10ms);
  // Up to four datagrams are allowed in this second for the channel's other traffic. A running
  // scan would exceed that, as it sends more than three probes within 200 ms in the byte-form test
  // below.
  EXPECT_LT(port_.sent().size(), sent + 5) << "no more probes";
}

TEST_F(ScanTest, ReplyScanRequestsAreTakenOnlyFromARouter) {
  // Peer 2 has not been introduced in this test, so a reply scan can come only from the request
  // itself, and the sender alone decides whether it is taken.
  request(MessageType::StartReplyScan, 2, "198.51.100.66:7000");
  request(MessageType::StopReplyScan, 2, "198.51.100.66:7000");
  step(3s);
  EXPECT_TRUE(port_.of(MessageType::ConnectionAnswer).empty());
  EXPECT_EQ(channel_.replyScanner().running(), 0u);

  request(MessageType::StartReplyScan, 2, kRouterA);
  // The answers go out at about 0, 1 and 2 s. Stopping at 2.5 s keeps the count of three clear of
  // the next one.
  step(2500ms);
  EXPECT_EQ(channel_.replyScanner().running(), 1u);
  EXPECT_EQ(port_.of(MessageType::ConnectionAnswer, kPeerUrl).size(), 3u);  // once a second
  request(MessageType::StopReplyScan, 2, kRouterA);
  step(2s);
  EXPECT_EQ(channel_.replyScanner().running(), 0u);
  // One more answer, a last one on the way out, and the stop handler's own.
  EXPECT_EQ(port_.of(MessageType::ConnectionAnswer, kPeerUrl).size(), 6u);
}

// A port scan holds its negotiation open: an answer from one of the IPs it
// probes (here a companion the configuration server named) moves the path,
// long after the introduction.
TEST_F(ScanTest, AnAnswerFromAnIPTheScanProbesMovesThePath) {
  state_.configServerAddress = "203.0.113.50:6000";
  host_.companions["203.0.113.9"] = nat::CompanionIPs{{"203.0.113.77"}, 1};
  wire::Peerinfo p = peer(2, kPeerUrl);
  p.NatType = NATType::Symmetric;
  introduce(p);
  // Steps past the ordinary negotiation window, so that only the running scan can still let an
  // answer through.
  step(nat::kNegotiationWindow + 1s);
  ASSERT_EQ(channel_.portScanner().runningScans(), 1u);
  // The MAC and even the port 40001 match the introduction here, yet the answer is refused because
  // of its IP. It is sent first, while the direct flag is still unset.
  receive(MessageType::ConnectionAnswer, macTextOf(2), "203.0.113.88:40001");
  EXPECT_FALSE(stored(2)->CanDirectConnect) << "an IP the scan does not probe";
  // The port 51234 was never announced. The IP is what counts, and the stored address becomes the
  // one the answer really came from.
  receive(MessageType::ConnectionAnswer, macTextOf(2), "203.0.113.77:51234");
  EXPECT_TRUE(stored(2)->CanDirectConnect);
  EXPECT_EQ(stored(2)->UDPUrl, "203.0.113.77:51234");
}

// Writes the lowest byte first by shifting, whatever the byte order of the machine: 17 becomes 11
// 00 00 00 in hex.
base::Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// Joins the parts in order and adds no lengths or separators, so the caller has to write each
// length field itself.
base::Bytes concat(std::initializer_list<base::Bytes> parts) {
  base::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(ScanTest, ScanDatagramsHaveTheEnvelopeByteForm) {
  wire::Peerinfo p = peer(2, kPeerUrl);
  p.NatType = NATType::Symmetric;
  introduce(p);
  step(200ms, 10ms);
  // In both datagrams the message type is the single byte, 2 or 14; the le32(2) before it is the
  // same in each. The 17 in the probe is the length of the MAC text, six pairs of digits and five
  // separators.
  const base::Bytes version = base::toBytes("version");
  // The probe: ConnectionAnswer (2), own MAC text, group 0, channel 0, no key, no domain.
  const base::Bytes probe = concat({version,
                                    le32(2),
                                    {2},
                                    le32(17),
                                    base::toBytes(macTextOf(1)),
                                    le32(0),
                                    le32(0),
                                    le32(0),
                                    le32(0),
                                    le32(0)});
  auto answers = port_.of(MessageType::ConnectionAnswer);
  ASSERT_GT(answers.size(), 3u);
  for (const auto& s : answers) EXPECT_EQ(s.bytes, probe) << s.address;

  // The notice: StartReplyScan (14), own record, group 0, channel 0, Domain = the peer's address.
  auto notices = port_.of(MessageType::StartReplyScan, kRouterA);
  ASSERT_FALSE(notices.empty());
  const base::Bytes& b = notices.front().bytes;
  // The length of the record is taken from the parsed message, since only the bytes around it are
  // fixed here. The record itself is checked by reading it back below.
  const std::uint32_t p32 = static_cast<std::uint32_t>(notices.front().msg.Payload.size());
  const base::Bytes head = concat({version, le32(2), {14}, le32(p32)});
  const base::Bytes tail = concat({le32(0), le32(0), le32(0), le32(17), base::toBytes(kPeerUrl), le32(0)});
  // This must hold before the slices below are taken, as it guarantees that the head and the tail
  // lie within the datagram.
  ASSERT_EQ(b.size(), head.size() + p32 + tail.size());
  EXPECT_EQ(base::Bytes(b.begin(), b.begin() + head.size()), head);
  EXPECT_EQ(base::Bytes(b.end() - tail.size(), b.end()), tail);
  wire::Peerinfo self;
  self.FromBytes(notices.front().msg.Payload);
  EXPECT_EQ(self.IP, ipOf(1));
  EXPECT_EQ(self.UDPUrl, "198.51.100.7:4000");
}

}  // namespace
}  // namespace vez::node::testing
