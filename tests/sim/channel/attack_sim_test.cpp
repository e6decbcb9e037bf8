// An outsider on the public side who knows the group identifier and the
// nodes' MACs, and writes any source address it likes, tries to move a
// peer's path, stop a node and take over a virtual address. The nodes keep
// their paths, keep running and keep their peers.
#include "channel_sim.hpp"

namespace vez::sim {
namespace {

constexpr const char* kAttacker = "203.0.113.66:6666";
constexpr const char* kSecondAttacker = "203.0.113.67:6666";

class AttackSim : public ChannelSim {
 protected:
  void forge(const std::string& from, const std::string& to, wire::MessageType type,
             const std::string& payload, std::uint64_t group = 0) {
    wire::UdpMsg msg;
    msg.MsgType = type;
    msg.Group = group;
    msg.Payload = base::toBytes(payload);
    world_.net().send(from, to, msg.ToBytes());
  }
  // Datagrams that any node sent to one of the attacker's addresses.
  std::size_t sentToAttackers(wire::MessageType type) const {
    std::size_t n = 0;
    for (const auto& hop : world_.net().flow()) {
      auto msg = wire::bytesToUdpMsgView(hop.bytes);
      n += (hop.to == kAttacker || hop.to == kSecondAttacker) && msg && msg->MsgType == type;
    }
    return n;
  }
  // The attacker pulses the router with a record of its own that claims ip.
  void pulseClaim(const SimNode& member, const std::string& from, std::uint8_t mac, const std::string& ip) {
    wire::Peerinfo claim;
    claim.Group = member.state.group;
    claim.IP = ip;
    claim.Mask = 24;
    claim.Mac = {2, 0, 0, 0, 0, mac};
    claim.EnableAsymmetric = true;
    claim.Publickey = testing::rsaKeyPair(6).publicPem;
    wire::UdpMsg pulse;
    pulse.MsgType = wire::MessageType::RouterPulse;
    pulse.Payload = claim.ToBytes("attacker");
    world_.net().send(from, kRouterMain, pulse.ToBytes());
  }
  base::TimePoint lastPulseOf(const SimNode& n) const {
    base::TimePoint last{};
    for (const auto& hop : world_.net().flow()) {
      auto msg = wire::bytesToUdpMsgView(hop.bytes);
      if (hop.from == n.port.address() && msg && msg->MsgType == wire::MessageType::RouterPulse)
        last = hop.at;
    }
    return last;
  }
};

TEST_F(AttackSim, AnOutsiderCannotMoveAPeersPath) {
  SimNode& a = world_.addNode(1, NatKind::FullCone);  // lets anyone's datagrams in
  SimNode& b = world_.addNode(2, NatKind::FullCone);
  ASSERT_NO_FATAL_FAILURE(meet(a, b, wire::NATType::PortRestricted));
  const std::string aPublic = a.channel->ExternalAddr();
  const std::string bPublic = b.channel->ExternalAddr();
  ASSERT_EQ(a.peer(2)->UDPUrl, bPublic);

  // 1. While the introduction's negotiation is still open, and for ten
  //    minutes after, the attacker answers in the peers' names, and replays
  //    a data packet B sent to A from its own address.
  const std::size_t before = world_.hops();
  b.ping(1, 7);
  world_.step(20ms);
  base::Bytes captured;
  for (std::size_t i = before; i < world_.hops(); ++i) {
    const auto& hop = world_.net().flow()[i];
    auto msg = wire::bytesToUdpMsgView(hop.bytes);
    if (hop.from == b.port.address() && msg && msg->MsgType == wire::MessageType::DataPackage) {
      captured = hop.bytes;
    }
  }
  ASSERT_FALSE(captured.empty());
  for (int round = 0; round < 20; ++round) {
    for (auto type : {wire::MessageType::ConnectionAnswer, wire::MessageType::ConnectionSuccess,
                      wire::MessageType::LanConnectionAnswer}) {
      forge(kAttacker, aPublic, type, macText(2));
      forge(kAttacker, bPublic, type, macText(1));
    }
    world_.net().send(kAttacker, aPublic, captured);
    world_.step(30s, 100ms);
  }

  // 2. Both keep the paths they negotiated; pings reach the real peers and
  //    no frame goes to the attacker.
  EXPECT_EQ(a.peer(2)->UDPUrl, bPublic);
  EXPECT_EQ(b.peer(1)->UDPUrl, aPublic);
  EXPECT_FALSE(a.peer(2)->IsSameLan);
  EXPECT_FALSE(b.peer(1)->IsSameLan);
  const std::size_t since = pingBothWays(a, b);
  EXPECT_EQ(world_.dataSent(a, bPublic, since), 3u);
  EXPECT_EQ(sentToAttackers(wire::MessageType::DataPackage), 0u);
  EXPECT_EQ(sentToAttackers(wire::MessageType::ConnectionSuccess), 0u);
}

TEST_F(AttackSim, ForgedRouterMessagesNeitherStopNorSteerTheNode) {
  SimNode& a = world_.addNode(1, NatKind::PortRestricted);
  SimNode& b = world_.addNode(2, NatKind::PortRestricted);
  ASSERT_NO_FATAL_FAILURE(meet(a, b, wire::NATType::PortRestricted));
  ASSERT_TRUE(a.peer(2)->CanDirectConnect);
  const std::string aPublic = a.channel->ExternalAddr();
  const std::string testSeen = a.channel->testNatUrl();

  // 1. A quiet moment: no pulse went from A to the router for 6 s.
  for (int i = 0; i < 60 && world_.now() - lastPulseOf(a) < 6s; ++i) world_.step(1s);
  ASSERT_GE(world_.now() - lastPulseOf(a), 6s);

  // 2. Refusals and answers under the router's addresses (its NAT lets the
  //    router's addresses in), each at a port or time it does not use.
  forge(kRouterMain, aPublic, wire::MessageType::PulseRefused, "group not served");
  forge(kRouterTest, aPublic, wire::MessageType::PulseRefused, "group not served");
  forge(kRouterTest, aPublic, wire::MessageType::ReplyPulse, "198.51.100.99:4000",
        static_cast<std::uint64_t>(wire::NATType::Symmetric));
  forge(kRouterMain, aPublic, wire::MessageType::NatTestPulse, "198.51.100.98:4000");
  world_.step(1s);

  EXPECT_TRUE(a.host.stops.empty()) << "the node keeps running";
  EXPECT_EQ(a.channel->ExternalAddr(), aPublic);
  EXPECT_EQ(a.state.MyNatType, wire::NATType::PortRestricted);
  EXPECT_EQ(a.channel->testNatUrl(), testSeen);
  EXPECT_TRUE(a.peer(2)->CanDirectConnect) << "direct paths stay";
  const std::size_t since = pingBothWays(a, b);
  EXPECT_EQ(world_.dataSent(a, kRouterMain, since), 0u);
}

TEST_F(AttackSim, ARouterThatDoesNotServeTheGroupStillStopsTheNode) {
  router::RouterSettings settings;
  settings.allowedGroups = std::set<std::uint64_t>{1};
  SimWorld refusing(settings);
  SimNode& a = refusing.addNode(1, NatKind::PortRestricted);
  refusing.step(3s);
  ASSERT_FALSE(a.host.stops.empty());
  EXPECT_EQ(a.host.stops[0].status, 1);
  EXPECT_EQ(a.host.stops[0].reason, "路由返回心跳异常\n");
}

TEST_F(AttackSim, AnOutsiderCannotTakeOverAnAddressNorJoinFromOutsideTheNetwork) {
  SimNode& a = world_.addNode(1, NatKind::PortRestricted);
  SimNode& b = world_.addNode(2, NatKind::PortRestricted);
  ASSERT_NO_FATAL_FAILURE(meet(a, b, wire::NATType::PortRestricted));

  // 1. For five minutes the attacker pulses the router claiming B's address
  //    under a MAC and key of its own, and an address outside the network.
  for (int round = 0; round < 15; ++round) {
    pulseClaim(a, kAttacker, 0x66, virtualIP(2));
    pulseClaim(a, kSecondAttacker, 0x67, "192.0.2.5");
    world_.step(20s, 100ms);
  }

  // 2. Nobody saved either claimant; B keeps its address and its traffic.
  for (const SimNode* n : {&a, &b}) {
    EXPECT_EQ(n->peer(0x66), nullptr) << n->n;
    EXPECT_EQ(n->peer(0x67), nullptr) << n->n;
  }
  ASSERT_NE(a.peer(2), nullptr);
  ASSERT_NE(a.state.peers.macOf(virtualIP(2)), nullptr);
  EXPECT_EQ(net::macText(*a.state.peers.macOf(virtualIP(2))), macText(2));
  pingBothWays(a, b);
  EXPECT_EQ(sentToAttackers(wire::MessageType::DataPackage), 0u);
  EXPECT_EQ(sentToAttackers(wire::MessageType::ConnectionAnswer), 0u) << "claimants are not answered";
}

}  // namespace
}  // namespace vez::sim
