// Frames from the device to the network: filters, the peer lookup with its
// MAC rewriting, and the choice of path; and the relay of foreign packets.
#include "channel_fixture.hpp"
#include "vez_test/recording_runner.hpp"

namespace vez::node::testing {
namespace {

using vez::testing::kTcp;
using vez::testing::kUdp;
using vez::testing::PacketSpec;

constexpr const char* kPeerUrl = "198.51.100.20:5000";
constexpr const char* kPeerLan = "192.168.1.20:4000";

class ForwardingTest : public ChannelFixture {
 protected:
  void SetUp() override { startWithAnsweringRouter(); }
  // Sends one frame and says where its envelope went ("" when nowhere).
  std::string forward(base::Bytes frame) {
    port_.take();
    channel_.onFrame(frame);
    auto sent = port_.of(MessageType::DataPackage);
    if (sent.empty()) return "";
    EXPECT_EQ(sent.size(), 1u);
    last_ = sent.back();
    return last_.address;
  }
  vez::testing::RecordingPort::Sent last_;
};

struct FilterCase {
  const char* name;
  PacketSpec packet;
  bool forwarded;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FrameFilterTest : public ForwardingTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FrameFilterTest, DropsWhatMustNotLeave) {
  state_.act.InitPort("", "80,801-805", "", "");
  const PacketSpec& p = GetParam().packet;
  base::Bytes frame = vez::testing::ethernetFrame(macOf(9), macOf(1), vez::testing::ipv4Packet(p));
  EXPECT_EQ(forward(frame), GetParam().forwarded ? kRouterA : "");
}

INSTANTIATE_TEST_SUITE_P(
    Filters, FrameFilterTest,
    ::testing::Values(
        FilterCase{"OwnSourceOutsideTheNetwork", {.source = "10.8.0.1", .destination = "192.168.5.5"}, false},
        FilterCase{
            "OtherSourceOutsideTheNetwork", {.source = "10.8.0.9", .destination = "192.168.5.5"}, true},
        FilterCase{"SameSourceAndDestination", {.source = "10.8.0.7", .destination = "10.8.0.7"}, false},
        FilterCase{"TcpFromListedRangePort", {.protocol = kTcp, .sourcePort = 803}, true},
        FilterCase{"TcpFromUnlistedPort", {.protocol = kTcp, .sourcePort = 22}, false},
        FilterCase{"UdpWhileItsListIsEmpty", {.protocol = kUdp, .sourcePort = 22}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A device with offloads hands over one TCP segment of several MTUs; the
// network sees the frames a device without offloads would have given.
TEST_F(ForwardingTest, AnOffloadedSegmentLeavesAsFramesOfTheDeviceMtu) {
  constexpr std::size_t kDeviceMtu = 1168;
  device_.splitOffloads(kDeviceMtu);
  vez::testing::PacketSpec spec{.source = ipOf(1),
                                .destination = ipOf(2),
                                .protocol = kTcp,
                                .sourcePort = 40000,
                                .destinationPort = 5201,
                                .bodyBytes = 4000};
  base::Bytes packet = vez::testing::ipv4Packet(spec);
  packet[32] = 0x50;  // a 20-byte TCP header
  packet[33] = 0x18;  // ACK PSH
  base::Bytes read;
  tap::writeVirtioNetHeader({tap::kVirtioNeedsCsum, tap::kGsoTcpV4, 40, 1128, 20, 16}, read);
  read.insert(read.end(), packet.begin(), packet.end());

  port_.take();
  device_.onRead(read, [this](base::Bytes& frame) { channel_.onFrame(frame); });
  auto sent = port_.of(MessageType::DataPackage);
  ASSERT_EQ(sent.size(), 4u);  // 3988 payload bytes in 1128-byte pieces
  base::Bytes payload;
  for (const auto& s : sent) {
    EXPECT_EQ(s.address, kRouterA);
    const base::Bytes frame = openWithNetworkKey(s.msg.Payload);
    ASSERT_GT(frame.size(), 14u + 40u);
    EXPECT_LE(frame.size() - 14, kDeviceMtu);
    payload.insert(payload.end(), frame.begin() + 14 + 40, frame.end());
  }
  EXPECT_EQ(payload, base::Bytes(packet.begin() + 40, packet.end()));
  // A read the splitter cannot make sense of sends nothing.
  port_.take();
  device_.onRead(base::ByteView(read).first(30), [this](base::Bytes& frame) { channel_.onFrame(frame); });
  EXPECT_TRUE(port_.of(MessageType::DataPackage).empty());
}

TEST_F(ForwardingTest, UnknownDestinationGoesToTheFirstLiveRouterUnderTheNetworkKey) {
  addRouter(kRouterB);
  const auto now = clock_.wallNow();
  struct Case {
    int ageA, ageB;
    const char* expected;
  };
  // The table iterates in address order: A before B.
  for (const Case c : {Case{0, 0, kRouterA}, Case{301, 300, kRouterB}, Case{301, 301, ""}}) {
    state_.routers[kRouterA].UpdateTime = now - std::chrono::seconds(c.ageA);
    state_.routers[kRouterB].UpdateTime = now - std::chrono::seconds(c.ageB);
    const base::Bytes frame = frameTo(2);
    EXPECT_EQ(forward(frame), c.expected) << c.ageA << "/" << c.ageB;
    if (*c.expected == '\0') continue;
    EXPECT_TRUE(last_.msg.Cipherkey.empty());
    EXPECT_EQ(last_.msg.Group, kGroup);
    EXPECT_EQ(openWithNetworkKey(last_.msg.Payload), frame);
  }
}

enum class PeerState { Fresh, DeadButDirect, SameLan, DirectRecent, DirectStale, DirectHidden };

struct PathCase {
  const char* name;
  PeerState peer;
  const char* expected;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class PathChoiceTest : public ForwardingTest, public ::testing::WithParamInterface<PathCase> {
 protected:
  void prepare(PeerState s) {
    wire::Peerinfo p = peer(2, kPeerUrl);
    p.LocalURL = {kPeerLan};
    channel_.savePeer(p);
    switch (s) {
      case PeerState::Fresh:
        break;
      case PeerState::DeadButDirect:
        receive(MessageType::ConnectionAnswer, macTextOf(2), kPeerUrl);
        clock_.jumpWall(181s);
        state_.routers[kRouterA].UpdateTime = clock_.wallNow();
        break;
      case PeerState::SameLan:
        receive(MessageType::LanConnectionAnswer, macTextOf(2), kPeerLan);
        break;
      case PeerState::DirectRecent:
        receive(MessageType::ConnectionAnswer, macTextOf(2), kPeerUrl);
        break;
      case PeerState::DirectStale:
        receive(MessageType::ConnectionAnswer, macTextOf(2), kPeerUrl);
        state_.peers.noteReceive(ipOf(2), clock_.wallNow() - 600s);
        break;
      case PeerState::DirectHidden:
        state_.MyConfig.HideMe = true;
        receive(MessageType::ConnectionAnswer, macTextOf(2), kPeerUrl);
        break;
    }
  }
};

TEST_P(PathChoiceTest, ChoosesLanDirectOrRouter) {
  prepare(GetParam().peer);
  const base::Bytes frame = frameTo(2);
  EXPECT_EQ(forward(frame), GetParam().expected);
  EXPECT_EQ(openWithNetworkKey(last_.msg.Payload), frame) << "no key of the peer known: network key";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathChoiceTest,
    ::testing::Values(PathCase{"FreshPeerWithoutPath", PeerState::Fresh, kRouterA},
                      PathCase{"PeerConfirmed181SecondsAgo", PeerState::DeadButDirect, kRouterA},
                      PathCase{"SameLanPeer", PeerState::SameLan, kPeerLan},
                      PathCase{"DirectPeerWithRecentData", PeerState::DirectRecent, kPeerUrl},
                      PathCase{"DirectPeerSilentFor600Seconds", PeerState::DirectStale, kRouterA},
                      PathCase{"DirectPeerWhileHidingOwnAddress", PeerState::DirectHidden, kRouterA}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ForwardingTest, DirectPathReturnsWhenDataArrivesAgain) {
  channel_.savePeer(peer(2, kPeerUrl));
  receive(MessageType::ConnectionAnswer, macTextOf(2), kPeerUrl);
  state_.peers.noteReceive(ipOf(2), clock_.wallNow() - 600s);
  EXPECT_EQ(forward(frameTo(2)), kRouterA);

  const auto packet = vez::testing::ipv4Packet({.source = ipOf(2), .destination = ipOf(1)});
  channel_.onDatagram(dataPackage(vez::testing::ethernetFrame(macOf(1), macOf(2), packet)), kPeerUrl);
  EXPECT_EQ(forward(frameTo(2)), kPeerUrl);
}

TEST_F(ForwardingTest, DestinationMacIsTakenFromTheAddressTableOrTheRouteListGateway) {
  channel_.savePeer(peer(2, kPeerUrl));
  receive(MessageType::ConnectionAnswer, macTextOf(2), kPeerUrl);
  vez::testing::RecordingRunner runner;
  ASSERT_TRUE(state_.routerlist
                  .initRouterList("192.168.50.0/24 gw 10.8.0.2", runner, ifcfg::HostOs::kLinux,
                                  [](const std::string&) {})
                  .ok());
  // The routed network is reached by hosts behind this node (from the node's
  // own address, frames leaving the virtual network are dropped). The direct
  // path counts data from the destination itself, which the host behind the
  // gateway has not sent yet: the router carries it to the gateway.
  struct Case {
    const char* source;
    const char* destination;
    const char* path;
  };
  for (const Case c :
       {Case{"10.8.0.1", "10.8.0.2", kPeerUrl}, Case{"192.168.1.77", "192.168.50.9", kRouterA}}) {
    SCOPED_TRACE(c.destination);
    // Built by the device for an address it had no MAC for: a random MAC.
    const auto packet = vez::testing::ipv4Packet({.source = c.source, .destination = c.destination});
    EXPECT_EQ(forward(vez::testing::ethernetFrame({0x5a, 1, 2, 3, 4, 5}, macOf(1), packet)), c.path);
    EXPECT_EQ(last_.msg.DestinationKey(), peer(2).Key());
    const base::Bytes sent = openWithNetworkKey(last_.msg.Payload);
    ASSERT_GE(sent.size(), 6u);
    EXPECT_EQ(base::Bytes(sent.begin(), sent.begin() + 6), base::Bytes({2, 0, 0, 0, 0, 2}));
  }
  // A network nobody routes stays with the router under its random MAC.
  const auto stray = vez::testing::ipv4Packet({.source = "192.168.1.77", .destination = "192.168.60.9"});
  EXPECT_EQ(forward(vez::testing::ethernetFrame({0x5a, 1, 2, 3, 4, 5}, macOf(1), stray)), kRouterA);
}

// Batched, the frames of a wake leave only at flushFrames, in order and byte
// for byte as one by one: a peer under its random key (its Cipherkey in every
// envelope), a peer under the network key, the router path, and more frames
// than one batch holds.
TEST_F(ForwardingTest, BatchedFramesLeaveAsTheyWouldOneByOne) {
  wire::Peerinfo keyed = peer(2, kPeerUrl);
  keyed.EnableAsymmetric = true;
  keyed.Publickey = vez::testing::rsaKeyPair(2).publicPem;
  introduce(keyed);
  step(200ms, 10ms);
  channel_.savePeer(peer(3, "198.51.100.30:5000"));
  ASSERT_NE(state_.sendkey.pair(ipOf(2)), nullptr) << "peer 2 has a random key";
  std::vector<base::Bytes> frames;
  for (std::size_t i = 0; i < kMaxBatchedFrames + 7; ++i) {
    const std::uint8_t to = i % 3 == 0 ? 2 : i % 3 == 1 ? 3 : 40;  // 40: nobody, the router path
    frames.push_back(frameTo(to, {.bodyBytes = 1 + i * 20 % 1400, .pattern = static_cast<std::uint8_t>(i)}));
  }
  auto sendAll = [&] {
    port_.take();
    for (auto frame : frames) channel_.onFrame(frame);
  };
  sendAll();
  const auto oneByOne = port_.of(MessageType::DataPackage);
  ASSERT_EQ(oneByOne.size(), frames.size());

  channel_.batchFrames(true);
  sendAll();
  EXPECT_EQ(port_.of(MessageType::DataPackage).size(), kMaxBatchedFrames) << "a full batch leaves by itself";
  channel_.flushFrames();
  const auto batched = port_.of(MessageType::DataPackage);
  ASSERT_EQ(batched.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(batched[i].address, oneByOne[i].address) << "frame " << i;
    EXPECT_EQ(batched[i].bytes, oneByOne[i].bytes) << "frame " << i;
  }
  EXPECT_FALSE(oneByOne[0].msg.Cipherkey.empty());
  EXPECT_TRUE(oneByOne[1].msg.Cipherkey.empty());
  channel_.batchFrames(false);
}

TEST_F(ForwardingTest, ForeignPacketsAreRelayedUnchangedOnThePeersPath) {
  wire::Peerinfo lanPeer = peer(3, "198.51.100.30:5000");
  lanPeer.LocalURL = {"192.168.1.30:4000"};
  channel_.savePeer(lanPeer);
  receive(MessageType::LanConnectionAnswer, macTextOf(3), "192.168.1.30:4000");
  const auto packet = vez::testing::ipv4Packet({.source = ipOf(2), .destination = ipOf(3)});
  wire::UdpMsg msg;
  msg.Group = kGroup;
  msg.Payload = vez::testing::ethernetFrame(macOf(3), macOf(2), packet);  // any bytes: not opened
  msg.Cipherkey = base::toBytes("announced key");
  const base::Bytes bytes = msg.ToBytes();

  channel_.onDatagram(bytes, kRouterA);
  ASSERT_EQ(port_.sent().size(), 1u);
  EXPECT_EQ(port_.sent()[0].address, "192.168.1.30:4000");
  EXPECT_EQ(port_.sent()[0].bytes, bytes);
  EXPECT_TRUE(raw_.written.empty());

  port_.take();
  clock_.jumpWall(181s);  // no longer fresh: dropped
  channel_.onDatagram(bytes, kRouterA);
  EXPECT_TRUE(port_.sent().empty());
}

}  // namespace
}  // namespace vez::node::testing
