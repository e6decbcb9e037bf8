// Several nodes and one router on a SimNet, all on one timer queue over a
// fake clock. Node n is 10.8.0.n with MAC 02:00:00:00:00:0n; it sits at
// 192.168.n.10:4000 behind its own NAT box with outside IP 198.51.100.n.
// Nodes use per-peer random keys; the router vouches for their public keys.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/timer_queue.hpp"
#include "node/channel.hpp"
#include "router/router_core.hpp"
#include "router/rsa_key_cipher.hpp"
#include "startup/node_setup.hpp"
#include "vez_test/fake_clock.hpp"
#include "vez_test/fake_node_host.hpp"
#include "vez_test/fake_raw_device.hpp"
#include "vez_test/ip_packets.hpp"
#include "vez_test/memory_files.hpp"
#include "vez_test/rsa_key_pairs.hpp"
#include "vez_test/scripted_random.hpp"
#include "vez_test/sim_net.hpp"
#include "vez_test/sim_port.hpp"

namespace vez::sim {

using namespace std::chrono_literals;
using testing::NatKind;

inline constexpr const char* kRouterMain = "203.0.113.1:7000";
inline constexpr const char* kRouterTest = "203.0.113.1:7001";
inline constexpr int kRouterTestPort = 7001;

inline std::string virtualIP(int n) { return "10.8.0." + std::to_string(n); }
inline std::string macText(int n) {
  const tap::MacAddress mac{2, 0, 0, 0, 0, static_cast<std::uint8_t>(n)};
  return net::macText(mac);
}

inline config::Config nodeConfig() {
  config::Config cfg;
  cfg.SymmetricKey = "sim-network-key-of-32-bytes-long";
  cfg.UseAsymmetricKey = true;
  return cfg;
}

// Node n's state as the daemon's start-up builds it: the configuration lists
// the simulated router, and the router "allocated" 10.8.0.n/24.
inline std::unique_ptr<node::NodeState> startedState(int n, base::WallTime now,
                                                     const base::Bytes& routerKey) {
  config::PreparedNode prepared;
  config::Config cfg = nodeConfig();
  cfg.Groupstr = "sim";
  cfg.Routeservers = {{base::toString(routerKey), kRouterMain, kRouterTestPort}};
  prepared.config = cfg;
  prepared.OriginGroupStr = "sim";
  auto state = startup::newNodeState(prepared, "", now);
  startup::applyAllocation(*state, virtualIP(n), 24);
  return state;
}

// The router's answers leave from its main or test port on the fabric.
class NetSink final : public router::DatagramSink {
 public:
  explicit NetSink(testing::SimNet& net) : net_(net) {}
  void sendTo(router::Port from, const std::string& address, base::ByteView message) override {
    net_.send(from == router::Port::kMain ? kRouterMain : kRouterTest, address, message);
  }

 private:
  testing::SimNet& net_;
};

struct SimNode {
  SimNode(int n, base::Scheduler& loop, base::Random& random, testing::SimNet& net,
          const base::Bytes& routerKey)
      : n(n),
        ownState(startedState(n, loop.clock().wallNow(), routerKey)),
        state(*ownState),
        port(net, "192.168." + std::to_string(n) + ".10:4000"),
        net(net) {
    state.ownMac = {2, 0, 0, 0, 0, static_cast<std::uint8_t>(n)};
    state.hasMac = true;
    state.selfPublicKey = testing::rsaKeyPair(n).publicPem;
    host.addresses = {"192.168." + std::to_string(n) + ".10"};
    device = std::make_unique<node::VirtualDevice>(node::DeviceType::kTun, virtualIP(n) + "/24", state, raw, random);
    channel = std::make_unique<node::CommunicationChannel>(
        0, node::ChannelDeps{state, loop, random, files, paths, port, device.get(), host, certs, privateKey});
  }

  void start(const std::string& nat) {
    net.attach(port.address(), [this](base::ByteView bytes, const std::string& sender) {
      channel->onDatagram(bytes, sender);
    }, nat);
    channel->Start(ctx);
  }
  // The node goes away: its tasks end and its socket is gone.
  void stop() {
    ctx->cancel();
    net.detach(port.address());
  }
  // An application on this node sends an ICMP packet to node `to`.
  base::Bytes ping(int to, std::uint8_t pattern) {
    const base::Bytes packet =
        testing::ipv4Packet({.source = virtualIP(n), .destination = virtualIP(to), .pattern = pattern});
    device->onRead(packet, [this](base::Bytes& frame) { channel->onFrame(frame); });
    return packet;
  }
  const wire::Peerinfo* peer(int m) const {
    auto it = channel->peers().find(macText(m));
    return it == channel->peers().end() ? nullptr : &it->second;
  }

  int n;
  std::unique_ptr<node::NodeState> ownState;  // built by the real start-up
  node::NodeState& state;
  testing::FakeRawDevice raw;
  testing::SimPort port;
  testing::SimNet& net;
  testing::FakeNodeHost host;
  testing::MemoryFiles files;
  config::ProgramPaths paths{files, "/opt/vez"};
  keys::CertStore certs{files, "/opt/vez", "/opt/vez/.veznet-cache"};
  cryption::RsaKey privateKey = cryption::RsaKey::parse(testing::rsaKeyPair(n).privatePem);
  std::shared_ptr<base::Context> ctx = base::Context::root();
  std::unique_ptr<node::VirtualDevice> device;
  std::unique_ptr<node::CommunicationChannel> channel;
};

class SimWorld {
 public:
  // Key pair 0 is the router's; node n uses pair n.
  SimWorld()
      : cipher_(router::RsaKeyCipher::create(testing::rsaKeyPair(0).privatePem)),
        router_(router::RouterSettings{}, loop_, sink_, *cipher_) {
    net_.attach(kRouterMain, [this](base::ByteView bytes, const std::string& sender) {
      router_.onMessage(router::Port::kMain, bytes, sender);
    });
    net_.attach(kRouterTest, [this](base::ByteView bytes, const std::string& sender) {
      router_.onMessage(router::Port::kTest, bytes, sender);
    });
    router_.start();
  }

  // Node n behind a NAT box of its own, started.
  SimNode& addNode(int n, NatKind kind) {
    const std::string nat = "nat" + std::to_string(n);
    net_.addNat(nat, "198.51.100." + std::to_string(n), kind);
    nodes_.push_back(std::make_unique<SimNode>(n, loop_, random_, net_, testing::rsaKeyPair(0).publicPem));
    nodes_.back()->start(nat);
    return *nodes_.back();
  }

  // Moves time in ticks, running everything that falls due; bounded.
  void step(base::Duration total, base::Duration tick = 10ms) {
    for (base::Duration done{}; done < total; done += tick) {
      clock_.advance(tick);
      for (int round = 0; round < kMaxRoundsPerTick && loop_.runDue() > 0; ++round) {
      }
    }
  }

  std::size_t hops() const { return net_.flow().size(); }
  // DataPackage datagrams sent by `from` to `to` since hop index `since`.
  // Node n behind a symmetric NAT that draws each mapping's port at random
  // from [low, high].
  SimNode& addRandomSymmetricNode(int n, std::uint16_t low, std::uint16_t high) {
    const std::string nat = "nat" + std::to_string(n);
    net_.addRandomSymmetricNat(nat, "198.51.100." + std::to_string(n), low, high,
                               static_cast<std::uint32_t>(n));
    nodes_.push_back(std::make_unique<SimNode>(n, loop_, random_, net_, testing::rsaKeyPair(0).publicPem));
    nodes_.back()->start(nat);
    return *nodes_.back();
  }

  std::size_t dataSent(const SimNode& from, const std::string& to, std::size_t since) const;
  // The recorded flow (its last lines), for the failure message.
  std::string flowText(std::size_t lastLines = 300) const;

  testing::SimNet& net() { return net_; }
  // Datagrams of one type that `from` sent since hop index `since`.
  std::size_t sentOfType(const SimNode& from, wire::MessageType type, std::size_t since = 0) const;
  // The most datagrams of one type that `from` sent within any one second.
  std::size_t peakPerSecond(const SimNode& from, wire::MessageType type) const;
  base::TimePoint now() const { return clock_.now(); }
  const router::RouterCore& router() const { return router_; }

 private:
  static constexpr int kMaxRoundsPerTick = 1000;

  testing::FakeClock clock_;
  base::TimerQueue loop_{clock_};
  testing::ScriptedRandom random_;
  testing::SimNet net_{loop_};
  NetSink sink_{net_};
  base::Result<router::RsaKeyCipher> cipher_;
  router::RouterCore router_;
  std::vector<std::unique_ptr<SimNode>> nodes_;
};

}  // namespace vez::sim
