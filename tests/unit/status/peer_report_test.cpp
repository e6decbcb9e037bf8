// The peer list against the channel's real forwarding: for each state a peer
// can be in, the row must name the path a frame to that peer really takes,
// and the reason must say why it is not a better one.
#include "status/peer_report.hpp"

#include <nlohmann/json.hpp>

#include "channel_fixture.hpp"
#include "status/node_metrics.hpp"

namespace vez::node::testing {
namespace {

constexpr std::uint8_t kPeer = 2;
// The public and the LAN address differ in host and port, so the endpoint of a row shows which of
// the two was chosen.
constexpr const char* kPeerUrl = "198.51.100.20:5000";
constexpr const char* kPeerLan = "192.168.1.20:4000";

// Gives each test a channel with an answering router, so the router path is open unless the test
// changes that.
class PeerReportTest : public ChannelFixture {
 protected:
  void SetUp() override { startWithAnsweringRouter(); }

  // Rows are built anew from the channel and the state at each call, so a row is a snapshot and
  // must be fetched again after traffic. A missing peer is recorded as a failure and an empty row
  // is returned, so the caller still runs to its end.
  status::PeerRow rowOf(std::uint8_t n) {
    for (auto& row : status::peerRows(channel_, state_, clock_.wallNow())) {
      if (row.ip == ipOf(n)) return row;
    }
    ADD_FAILURE() << "no row for " << ipOf(n);
    return {};
  }
  // Where a frame to peer n goes ("" when nowhere).
  std::string forwardTo(std::uint8_t n) {
    // Clears what was sent earlier, such as the traffic of the introduction, so that only the
    // result of this frame is looked at.
    port_.take();
    base::Bytes frame = frameTo(n);
    channel_.onFrame(frame);
    auto sent = port_.of(MessageType::DataPackage);
    // Only data packages count. Probes and other messages sent meanwhile must not be taken for the
    // forwarded frame.
    return sent.empty() ? "" : sent.back().address;
  }
};

// Declared early because the two types need each other: StateCase takes a PeerStateTest reference
// in its arrange function, and PeerStateTest derives from an interface with StateCase as its
// parameter.
class PeerStateTest;

// One state of the peer: arrange brings it about through the fixture, and path and reason are what
// the row must then say. An empty reason goes with the LAN and direct paths, which need no excuse.
struct StateCase {
  const char* name;
  void (*arrange)(PeerStateTest&);
  status::PeerPath path;
  const char* reason;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

// The using declarations make the fixture members public here, because the arrange functions are
// free functions and lambdas outside the class. A new state that needs another member has to add
// it to this list.
class PeerStateTest : public PeerReportTest, public ::testing::WithParamInterface<StateCase> {
 public:
  using ChannelFixture::clock_;
  using ChannelFixture::introduce;
  using ChannelFixture::peer;
  using ChannelFixture::pulseAnswer;
  using ChannelFixture::receive;
  using ChannelFixture::state_;
  using ChannelFixture::step;
};

TEST_P(PeerStateTest, RowNamesThePathFramesTake) {
  GetParam().arrange(*this);
  settle();
  // Taken before the frame is sent, so the row is a prediction that the real forwarding below has
  // to confirm.
  const status::PeerRow row = rowOf(kPeer);
  EXPECT_EQ(status::pathText(row.choice.path), status::pathText(GetParam().path));
  EXPECT_EQ(status::reasonText(row.choice), GetParam().reason);

  const std::string went = forwardTo(kPeer);
  // Each path has its own proof: LAN and direct frames must go to the endpoint of the row, router
  // frames to its router, and with no path nothing may be sent at all.
  switch (row.choice.path) {
    case status::PeerPath::kLan:
    case status::PeerPath::kDirect:
      EXPECT_EQ(went, row.endpoint);
      break;
    case status::PeerPath::kRouter:
      EXPECT_EQ(went, row.router);
      EXPECT_EQ(row.router, kRouterA);
      break;
    case status::PeerPath::kNone:
      EXPECT_EQ(went, "");
      break;
  }
  // The frame just sent is counted for the peer, on the path the row names.
  const status::PeerRow after = rowOf(kPeer);
  // A fresh row, as the earlier one holds the counts from before the frame. A dropped frame must
  // not be counted as sent, so the states without a path expect 0.
  EXPECT_EQ(after.traffic.out.frames, went.empty() ? 0u : 1u);
}

// The peer is known but has not answered, which leaves only the router path.
void introduced(PeerStateTest& t) { t.introduce(t.peer(kPeer, kPeerUrl)); }
// The introduction comes first, so the answer meets a known peer. It arrives from the very address
// that was introduced and carries the peer's MAC text.
void answered(PeerStateTest& t) {
  introduced(t);
  t.receive(MessageType::ConnectionAnswer, macTextOf(kPeer), kPeerUrl);
}

// The states in which the peer has answered directly but the row says router or none matter most:
// they show that the row follows the forwarding decision and not just the answer.
INSTANTIATE_TEST_SUITE_P(
    States, PeerStateTest,
    ::testing::Values(StateCase{"IntroducedOnly", introduced, status::PeerPath::kRouter,
                                "no answer from the peer's address yet"},
                      StateCase{"AnsweredAtItsPublicAddress", answered, status::PeerPath::kDirect, ""},
                      StateCase{"AnsweredOnTheLan",
                                [](PeerStateTest& t) {
                                  wire::Peerinfo p = t.peer(kPeer, kPeerUrl);
                                  // The peer must be introduced with its LAN address, and the
                                  // answer then comes from that address as the LAN kind of
                                  // message.
                                  p.LocalURL = {kPeerLan};
                                  t.introduce(p);
                                  t.receive(MessageType::LanConnectionAnswer, macTextOf(kPeer), kPeerLan);
                                },
                                status::PeerPath::kLan, ""},
                      StateCase{"BothSymmetric",
                                [](PeerStateTest& t) {
                                  // The own NAT type is learnt from the router's answer, so that
                                  // answer comes before the introduction. The reason needs both
                                  // sides to be symmetric, hence the same type for the peer below.
                                  t.pulseAnswer("198.51.100.7:4000", kRouterA, wire::NATType::Symmetric);
                                  auto p = t.peer(kPeer, kPeerUrl);
                                  p.NatType = wire::NATType::Symmetric;
                                  t.introduce(p);
                                },
                                status::PeerPath::kRouter, "both sides symmetric NAT"},
                      StateCase{"HolePunchingRuns",
                                [](PeerStateTest& t) {
                                  introduced(t);
                                  t.step(std::chrono::seconds(1));  // the answers, then the scan
                                },
                                status::PeerPath::kRouter, "hole punching in progress"},
                      StateCase{"HideMe",
                                [](PeerStateTest& t) {
                                  // Set before the peer answers. The direct answer still arrives,
                                  // yet frames have to stay on the router path.
                                  t.state_.MyConfig.HideMe = true;
                                  answered(t);
                                },
                                status::PeerPath::kRouter, "`hide_me` is on"},
                      StateCase{"SecurityLevelWithoutCertificate",
                                [](PeerStateTest& t) {
                                  // No certificate is registered for the peer here, so its frames
                                  // are dropped although it answered directly: forwardTo gives ""
                                  // and the outgoing count stays 0.
                                  t.state_.MyConfig.Aclevel = 1;
                                  answered(t);
                                },
                                status::PeerPath::kNone, "security level: certificate not registered"},
                      StateCase{"DirectButNotReintroducedFor181s",
                                [](PeerStateTest& t) {
                                  answered(t);
                                  // One second past the 180 s limit, passed in steps of one
                                  // second. The router has to stay live meanwhile, since the row
                                  // must name the router path and not "none".
                                  t.step(std::chrono::seconds(181), std::chrono::seconds(1));
                                },
                                status::PeerPath::kRouter, "peer not re-introduced by a router for 180 s"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PeerReportTest, ReceivedDataCountsByPathAndShowsInTextJsonAndMetrics) {
  introduce(peer(kPeer, kPeerUrl));
  introduce(peer(3, "198.51.100.30:5000"));
  // Peer 2 sends through the router, then directly; peer 3 answers at its address.
  base::Bytes frame = vez::testing::ethernetFrame(
      macOf(1), macOf(kPeer), vez::testing::ipv4Packet({.source = ipOf(kPeer), .destination = ipOf(1)}));
  // The same bytes are delivered twice and only the source address differs. That address decides
  // which path counter grows, so the metrics below show one frame for the router and one for
  // direct.
  channel_.onDatagram(dataPackage(frame), kRouterA);
  channel_.onDatagram(dataPackage(frame), kPeerUrl);
  receive(MessageType::ConnectionAnswer, macTextOf(3), "198.51.100.30:5000");
  settle();

  const auto rows = status::peerRows(channel_, state_, clock_.wallNow());
  ASSERT_EQ(rows.size(), 2u);
  // The checks by index below rely on this order, with peer 2 before peer 3.
  EXPECT_EQ(rows[0].ip, ipOf(kPeer));
  EXPECT_EQ(rows[0].traffic.in.frames, 2u);
  // Bytes are counted as the length of the inner Ethernet frame, not of the encrypted datagram
  // around it.
  EXPECT_EQ(rows[0].traffic.in.bytes, 2 * frame.size());
  EXPECT_EQ(rows[0].lastHeardSeconds, 0);
  EXPECT_EQ(rows[1].choice.path, status::PeerPath::kDirect);

  const std::string text = status::peersText(rows);
  EXPECT_NE(text.find("IP"), std::string::npos);
  // The path column follows the address after two spaces.
  EXPECT_NE(text.find(ipOf(3) + "  direct"), std::string::npos) << text;

  auto json = nlohmann::json::parse(status::peersJson(rows));
  ASSERT_EQ(json["peers"].size(), 2u);
  EXPECT_EQ(json["peers"][0]["ip"], ipOf(kPeer));
  EXPECT_EQ(json["peers"][0]["packets_in"], 2);
  EXPECT_EQ(json["peers"][0]["nat_own"], "Port restricted NAT");
  EXPECT_EQ(json["peers"][1]["path"], "direct");
  EXPECT_EQ(json["peers"][1]["last_heard_seconds"], 0);

  // The pair {4, 5} is handed in from outside the channel and comes out as the two reassembly drop
  // counters, evictions first and budget second.
  const std::string metrics =
      status::metricsText(status::nodeMetrics(channel_, state_, rows, {4, 5}, clock_.wallNow()));
  // The closing newline pins the whole number, since a line ending in "1" would otherwise also
  // match 10. Both peers count as direct: peer 3 through its answer, peer 2 through the data it
  // sent from its own address. Counters that are still 0 must be written too.
  for (const char* line :
       {"vez_node_frames_received_total{path=\"router\"} 1\n",
        "vez_node_frames_received_total{path=\"direct\"} 1\n", "vez_node_introductions_total 2\n",
        "vez_node_peers{path=\"direct\"} 2\n", "vez_node_drops_total{reason=\"reassembly_eviction\"} 4\n",
        "vez_node_drops_total{reason=\"reassembly_budget\"} 5\n",
        "vez_node_drops_total{reason=\"foreign_source\"} 0\n", "vez_node_private_key_ops_total 0\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
  }
}

TEST_F(PeerReportTest, AScanShowsUntilThePeerAnswersAndIsCountedInTheMetrics) {
  introduce(peer(kPeer, kPeerUrl));
  step(std::chrono::seconds(2));
  // Rows and metrics are computed at each call, so the lambda can be used before and after the
  // peer's answer.
  auto metricsNow = [this] {
    const auto rows = status::peerRows(channel_, state_, clock_.wallNow());
    return status::metricsText(status::nodeMetrics(channel_, state_, rows, {}, clock_.wallNow()));
  };
  EXPECT_EQ(status::reasonText(rowOf(kPeer).choice), "hole punching in progress");
  std::string metrics = metricsNow();
  for (const char* line : {"vez_node_scans_started_total 1\n", "vez_node_scans_running 1\n",
                           "vez_node_scans_ended_total{result=\"success\"} 0\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
  }
  // The number of probes is not fixed by this test, so it only rules out that none was counted.
  EXPECT_EQ(metrics.find("vez_node_scan_probes_total 0\n"), std::string::npos) << metrics;

  // The peer's answer from a scanned port: direct, and the scan ends as a success.
  receive(MessageType::ConnectionAnswer, macTextOf(kPeer), "198.51.100.20:5003");
  step(std::chrono::seconds(1));
  // The answer came from port 5003 although the peer was introduced with 5000, so the path turns
  // direct through an address found by the scan.
  EXPECT_EQ(rowOf(kPeer).choice.path, status::PeerPath::kDirect);
  metrics = metricsNow();
  // The ended scan has to leave the running gauge and enter the success counter.
  for (const char* line :
       {"vez_node_scans_running 0\n", "vez_node_scans_ended_total{result=\"success\"} 1\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
  }
}

TEST_F(PeerReportTest, DropsAreCountedByReason) {
  // Only port 22 is named, so TCP port 80 is refused in both directions below.
  state_.act.InitPort("22", "22", "", "");
  introduce(peer(kPeer, kPeerUrl));
  // Out: a TCP frame from a port the outbound list refuses.
  base::Bytes out = frameTo(kPeer, {.protocol = vez::testing::kTcp, .sourcePort = 80});
  channel_.onFrame(out);
  // In: a TCP packet to a port the inbound list refuses; then one that does not decrypt.
  base::Bytes in = vez::testing::ethernetFrame(macOf(1), macOf(kPeer),
                                               vez::testing::ipv4Packet({.source = ipOf(kPeer),
                                                                         .destination = ipOf(1),
                                                                         .protocol = vez::testing::kTcp,
                                                                         .destinationPort = 80}));
  channel_.onDatagram(dataPackage(in), kPeerUrl);
  // Built by hand rather than with dataPackage, so the payload stays unencrypted while the group
  // is right. The group must match for the message to get as far as decryption.
  wire::UdpMsg garbled;
  garbled.Group = kGroup;
  garbled.Payload = vez::testing::ethernetFrame(
      macOf(1), macOf(kPeer), vez::testing::ipv4Packet({.source = ipOf(kPeer), .destination = ipOf(1)}));
  garbled.Payload.push_back(1);  // not a whole number of cipher blocks
  channel_.onDatagram(garbled.ToBytes(), kPeerUrl);
  const auto& drops = state_.counters.drops;
  // Exactly one each: a frame must be counted under its own reason and must not raise one of the
  // other two.
  EXPECT_EQ(drops[static_cast<std::size_t>(DropReason::kPortOut)], 1u);
  EXPECT_EQ(drops[static_cast<std::size_t>(DropReason::kPortIn)], 1u);
  EXPECT_EQ(drops[static_cast<std::size_t>(DropReason::kBadDecryption)], 1u);
}

}  // namespace
}  // namespace vez::node::testing

namespace vez {
namespace {

// What the desktop reads from /nattype: the type in both languages, and
// whether a router has reported it yet.
TEST(OwnNatJson, TypeNamesAndWhetherARouterReportedIt) {
  // The second argument only sets from_router; the type and both names come from the NAT type.
  auto reported = nlohmann::json::parse(status::ownNatJson(wire::NATType::FullCone, true));
  EXPECT_EQ(reported,
            (nlohmann::json{
                {"type", 4}, {"name", "Full cone NAT"}, {"name_cn", "完全锥形"}, {"from_router", true}}));
  // Until a router reports, the initial type is shown as symmetric, and from_router tells the
  // reader that it is an assumption.
  auto assumed = nlohmann::json::parse(status::ownNatJson(wire::kInitialNatType, false));
  EXPECT_EQ(assumed["name"], "Symmetric NAT");
  EXPECT_EQ(assumed["from_router"], false);
}

}  // namespace
}  // namespace vez
