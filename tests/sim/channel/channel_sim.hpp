// The fixture of the channel simulations: one SimWorld, the log, and the
// steps most scenarios share (meeting through the router, pings). A failing
// scenario prints the recorded datagram flow and the log.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "sim_world.hpp"
#include "vez_test/log_capture.hpp"

namespace vez::sim {

class ChannelSim : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!HasFailure()) return;
    std::cout << "Recorded datagram flow:\n" << world_.flowText() << "Log:\n";
    for (const auto& line : logs_.lines()) std::cout << line << "\n";
  }
  // 1. Both nodes pulse, learn their external address and NAT type, and get
  //    introduced by the router.
  void meet(SimNode& a, SimNode& b, wire::NATType expectedNat) {
    world_.step(3s);
    for (const SimNode* n : {&a, &b}) {
      SCOPED_TRACE(n->n);
      EXPECT_TRUE(n->state.IsPulseRunning);
      EXPECT_EQ(n->channel->ExternalAddr().rfind("198.51.100." + std::to_string(n->n) + ":", 0), 0u)
          << n->channel->ExternalAddr();
      EXPECT_EQ(n->state.MyNatType, expectedNat);
    }
    ASSERT_NE(a.peer(b.n), nullptr);
    ASSERT_NE(b.peer(a.n), nullptr);
    EXPECT_GT(a.peer(b.n)->Publickey.size(), 300u) << "the router vouched for the key";
  }
  // An ICMP packet from one node arrives intact at the other's device.
  void expectPingArrives(SimNode& from, SimNode& to, std::uint8_t pattern) {
    const std::size_t before = to.raw.written.size();
    const base::Bytes packet = from.ping(to.n, pattern);
    world_.step(100ms);
    ASSERT_EQ(to.raw.written.size(), before + 1) << "ping " << from.n << " -> " << to.n;
    EXPECT_EQ(to.raw.written.back(), packet);
  }

  // Three pings each way; returns the hop index from before them.
  std::size_t pingBothWays(SimNode& a, SimNode& b) {
    const std::size_t since = world_.hops();
    for (std::uint8_t i = 1; i <= 3; ++i) {
      expectPingArrives(a, b, i);
      expectPingArrives(b, a, i + 10);
    }
    return since;
  }
  // Neither side asked for a reply scan, and every answer went to the
  // address the router gave for the peer: no probe was sent.
  void expectNoScan(const SimNode& a, const SimNode& b) {
    for (const SimNode* n : {&a, &b}) {
      EXPECT_EQ(world_.sentOfType(*n, wire::MessageType::StartReplyScan), 0u) << n->n;
      std::set<std::string> targets;
      for (const auto& hop : world_.net().flow()) {
        auto msg = wire::bytesToUdpMsgView(hop.bytes);
        if (hop.from == n->port.address() && msg && msg->MsgType == wire::MessageType::ConnectionAnswer) {
          targets.insert(hop.to);
        }
      }
      EXPECT_LE(targets.size(), 1u) << n->n;
    }
  }

  testing::LogCapture logs_;
  SimWorld world_;
};

}  // namespace vez::sim
