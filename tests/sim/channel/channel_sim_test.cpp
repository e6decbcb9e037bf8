// Nodes behind NATs meet through a router, exchange frames, form a direct
// path where the NATs allow it, and forget a node that went away.
#include "channel_sim.hpp"

namespace vez::sim {
namespace {

class DirectPathSim : public ChannelSim, public ::testing::WithParamInterface<NatKind> {};

TEST_P(DirectPathSim, ConeNatsLetTheNodesTalkDirectly) {
  SimNode& a = world_.addNode(1, GetParam());
  SimNode& b = world_.addNode(2, GetParam());
  ASSERT_NO_FATAL_FAILURE(meet(a, b, wire::NATType::PortRestricted));

  // 2. The answers to the introductions passed both NATs: each side marked
  //    the other direct at the address its answer came from.
  EXPECT_TRUE(a.peer(2)->CanDirectConnect);
  EXPECT_TRUE(b.peer(1)->CanDirectConnect);
  EXPECT_EQ(a.channel->connectionSuccessStatus().count(virtualIP(2)), 1u);
  EXPECT_EQ(b.channel->connectionSuccessStatus().count(virtualIP(1)), 1u);

  // 3. Frames go both ways under per-peer random keys, none through the router.
  const std::size_t since = pingBothWays(a, b);
  EXPECT_EQ(world_.dataSent(a, kRouterMain, since), 0u);
  EXPECT_EQ(world_.dataSent(b, kRouterMain, since), 0u);
  EXPECT_EQ(world_.dataSent(a, a.peer(2)->UDPUrl, since), 3u);
  EXPECT_EQ(a.state.sendkey.size(), 1u);
  EXPECT_EQ(b.state.sendkey.size(), 1u);
  expectNoScan(a, b);

  // 4. The keep-alives hold the direct path for as long as both run.
  for (int i = 0; i < 10; ++i) {
    world_.step(60s, 100ms);
    expectPingArrives(a, b, static_cast<std::uint8_t>(20 + i));
    expectPingArrives(b, a, static_cast<std::uint8_t>(40 + i));
  }
  EXPECT_EQ(world_.dataSent(a, kRouterMain, since), 0u);
}

INSTANTIATE_TEST_SUITE_P(Nats, DirectPathSim, ::testing::Values(NatKind::FullCone, NatKind::PortRestricted),
                         [](const auto& info) {
                           return info.param == NatKind::FullCone ? "FullCone" : "PortRestricted";
                         });

TEST_F(ChannelSim, SymmetricNatsStayRelayedByTheRouter) {
  SimNode& a = world_.addNode(1, NatKind::Symmetric);
  SimNode& b = world_.addNode(2, NatKind::Symmetric);
  ASSERT_NO_FATAL_FAILURE(meet(a, b, wire::NATType::Symmetric));

  // 2. Each answer went to the mapping the router saw, which only the router
  //    may use: no direct path.
  EXPECT_FALSE(a.peer(2)->CanDirectConnect);
  EXPECT_FALSE(b.peer(1)->CanDirectConnect);

  // 3. Frames still arrive, relayed, under per-peer random keys.
  const std::size_t since = pingBothWays(a, b);
  EXPECT_EQ(world_.dataSent(a, kRouterMain, since), 3u);
  EXPECT_EQ(world_.dataSent(b, kRouterMain, since), 3u);
  EXPECT_FALSE(b.peer(1)->CanDirectConnect) << "relayed data says nothing of a direct path";
  expectNoScan(a, b);
}

// A port-restricted cone and a symmetric NAT that draws every mapping's port
// at random: the symmetric side's reply scan opens a mapping towards the cone
// side, whose port scan finds it.
TEST_F(ChannelSim, PortScanPunchesASymmetricNatThatRandomisesItsPorts) {
  SimNode& a = world_.addNode(1, NatKind::PortRestricted);
  SimNode& b = world_.addRandomSymmetricNode(2, 1024, 65535);
  // 1. Both pulse, learn their NAT types and are introduced.
  world_.step(3s);
  EXPECT_EQ(a.state.MyNatType, wire::NATType::PortRestricted);
  EXPECT_EQ(b.state.MyNatType, wire::NATType::Symmetric);
  ASSERT_NE(a.peer(2), nullptr);
  ASSERT_NE(b.peer(1), nullptr);

  // 2. Within the bound both sides hold the direct path; every second of it
  //    stayed within the probe budget.
  const base::TimePoint start = world_.now();
  for (int s = 0; s < 180 && !(a.peer(2)->CanDirectConnect && b.peer(1)->CanDirectConnect); ++s)
    world_.step(1s);
  ASSERT_TRUE(a.peer(2)->CanDirectConnect);
  ASSERT_TRUE(b.peer(1)->CanDirectConnect);
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(world_.now() - start).count();
  std::cout << "direct after " << took << " s, " << world_.sentOfType(a, wire::MessageType::ConnectionAnswer)
            << " answers and probes sent by the cone side\n";
  const std::size_t budget = 1000 + 20 + 10;  // the rate, two banked turns, answers and keep-alives
  EXPECT_LE(world_.peakPerSecond(a, wire::MessageType::ConnectionAnswer), budget);
  EXPECT_LE(world_.peakPerSecond(b, wire::MessageType::ConnectionAnswer), budget);

  // 3. The success ended every scan and reply scan on both sides.
  world_.step(3s);
  for (const SimNode* n : {&a, &b}) {
    EXPECT_EQ(n->channel->portScanner().runningScans(), 0u) << n->n;
    EXPECT_EQ(n->channel->replyScanner().running(), 0u) << n->n;
  }

  // 4. Frames go directly, none through the router.
  const std::size_t since = pingBothWays(a, b);
  EXPECT_EQ(world_.dataSent(a, kRouterMain, since), 0u);
  EXPECT_EQ(world_.dataSent(b, kRouterMain, since), 0u);
}

// Two nodes behind one NAT box: each probes the LAN addresses the other
// reported, marks the one that answered, and frames go over the LAN.
TEST_F(ChannelSim, NodesBehindOneNatTalkOverTheirLan) {
  SimNode& a = world_.addNode(1, NatKind::PortRestricted);
  SimNode& b = world_.addNodeBehind(2, a);
  // 1. Both pulse and learn the same public IP; the router introduces them.
  world_.step(3s);
  for (const SimNode* n : {&a, &b}) {
    EXPECT_EQ(n->channel->ExternalAddr().rfind("198.51.100.1:", 0), 0u) << n->channel->ExternalAddr();
  }
  ASSERT_NE(a.peer(2), nullptr);
  ASSERT_NE(b.peer(1), nullptr);

  // 2. The LAN probes were answered from the reported LAN addresses.
  ASSERT_TRUE(a.peer(2)->IsSameLan);
  ASSERT_TRUE(b.peer(1)->IsSameLan);
  EXPECT_EQ(a.peer(2)->LocalURL, std::vector<std::string>{b.port.address()});
  EXPECT_EQ(b.peer(1)->LocalURL, std::vector<std::string>{a.port.address()});

  // 3. Frames go over the LAN, and keep doing so for as long as both run.
  std::size_t since = pingBothWays(a, b);
  EXPECT_EQ(world_.dataSent(a, b.port.address(), since), 3u);
  EXPECT_EQ(world_.dataSent(b, a.port.address(), since), 3u);
  world_.step(600s, 100ms);
  since = pingBothWays(a, b);
  EXPECT_EQ(world_.dataSent(a, b.port.address(), since), 3u);
  EXPECT_EQ(world_.dataSent(b, a.port.address(), since), 3u);
}

TEST_F(ChannelSim, NodeThatStopsPulsingIsForgotten) {
  SimNode& a = world_.addNode(1, NatKind::PortRestricted);
  SimNode& b = world_.addNode(2, NatKind::Symmetric);
  SimNode& c = world_.addNode(3, NatKind::PortRestricted);
  world_.step(3s);
  for (SimNode* n : {&a, &b, &c}) {
    for (SimNode* m : {&a, &b, &c}) {
      if (n != m) {
        EXPECT_NE(n->peer(m->n), nullptr) << n->n << " knows " << m->n;
      }
    }
  }

  // 1. C goes away; A and B keep talking.
  c.stop();
  for (int i = 0; i < 25; ++i) {
    world_.step(30s, 100ms);
    expectPingArrives(a, b, static_cast<std::uint8_t>(i));
    expectPingArrives(b, a, static_cast<std::uint8_t>(100 + i));
  }
  // 2. 750 s later the router and both nodes have forgotten it.
  EXPECT_EQ(world_.router().members().size(), 2u);
  EXPECT_EQ(a.peer(3), nullptr);
  EXPECT_EQ(b.peer(3), nullptr);
  EXPECT_EQ(a.state.peers.macOf(virtualIP(3)), nullptr);
  EXPECT_NE(a.peer(2), nullptr);
  EXPECT_NE(b.peer(1), nullptr);
}

}  // namespace
}  // namespace vez::sim
