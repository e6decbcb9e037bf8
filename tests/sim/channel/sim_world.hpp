// Several nodes and one router on a SimNet, all on one timer queue over a
// fake clock. Node n is 10.8.0.n with MAC 02:00:00:00:00:0n; it sits at
// 192.168.n.10:4000 behind its own NAT box with outside IP 198.51.100.n.
// Nodes use per-peer random keys; the router vouches for their public keys.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/timer_queue.hpp"
#include "node/channel.hpp"
#include "router/address_book.hpp"
#include "router/router_core.hpp"
#include "router/rsa_key_cipher.hpp"
#include "startup/init_app.hpp"
#include "vez_test/fake_clock.hpp"
#include "vez_test/fake_node_host.hpp"
#include "vez_test/fake_raw_device.hpp"
#include "vez_test/fake_startup.hpp"
#include "vez_test/ip_packets.hpp"
#include "vez_test/memory_files.hpp"
#include "vez_test/memory_leases.hpp"
#include "vez_test/recording_runner.hpp"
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

// The router server's address allocation (its gRPC hop left out): one
// address book for every node of the world.
class SimAllocator final : public startup::AddressAllocator {
 public:
  explicit SimAllocator(const base::Clock& clock)
      : clock_(clock), book_(leases_, *router::parsePool(router::kDefaultPool), kMaxGroups) {}
  base::Result<startup::AddressAnswer> GetIPAddress(const std::string& routerUrl,
                                                    const startup::AddressRequest& request) override {
    if (routerUrl != kRouterMain) return base::makeError("UNAVAILABLE: no router at " + routerUrl);
    auto got = book_.allocate({request.Group, request.IP, request.Mask, request.ProgramID}, clock_.wallNow());
    if (!got) return got.error();
    return startup::AddressAnswer{got->ip, got->mask};
  }

 private:
  static constexpr std::size_t kMaxGroups = 4;
  const base::Clock& clock_;
  testing::MemoryLeases leases_;
  router::AddressBook book_;
};

// What node n finds on its disk before it starts: its key pair (pair n) and
// its hardware address 02:00:00:00:00:0n.
inline void provisionDisk(int n, base::FileStore& files, const config::ProgramPaths& paths) {
  const auto& pair = testing::rsaKeyPair(static_cast<std::size_t>(n));
  (void)files.write(paths.UnderConfigPath(keys::kPrivateKeyFile), pair.privatePem, 0600);
  (void)files.write(paths.UnderConfigPath(keys::kPublicKeyFile), pair.publicPem, 0644);
  const base::Bytes mac = {2, 0, 0, 0, 0, static_cast<std::uint8_t>(n)};
  (void)files.write(paths.UnderConfigPath(config::groupFileName("sim", "lastmac.dat")), mac, 0644);
}

// Node n started by the daemon's own start-up: its configuration lists the
// simulated router and asks for 10.8.0.n/24, which the router allocates.
inline startup::StartedNode startedNode(int n, startup::Seams& seams, const base::Bytes& routerKey) {
  provisionDisk(n, seams.files, seams.paths);
  config::PreparedNode prepared;
  config::Config cfg = nodeConfig();
  cfg.Groupstr = "sim";
  cfg.TapIP = virtualIP(n) + "/24";
  cfg.Routeservers = {{base::toString(routerKey), kRouterMain, kRouterTestPort}};
  prepared.config = cfg;
  prepared.OriginGroupStr = "sim";
  prepared.ProgramID = "sim-node-" + std::to_string(n);
  inifile::IniFile parameters(seams.files, "", seams.paths.programDir());
  startup::InitResult init = startup::InitApp(seams, prepared, parameters);
  if (!init.node) {
    auto reason = seams.files.read(seams.paths.UnderCurrentPath(config::kExitReasonFile));
    throw std::runtime_error("node " + std::to_string(n) +
                             " did not start: " + (reason ? base::toString(*reason) : std::string()));
  }
  return std::move(*init.node);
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
          const base::Bytes& routerKey, startup::AddressAllocator& allocator)
      : n(n),
        seams{files, paths, runner, loop.clock(), random, allocator, devices, ifcfg::HostOs::kLinux},
        started(startedNode(n, seams, routerKey)),
        state(*started.state),
        port(net, "192.168." + std::to_string(n) + ".10:4000"),
        net(net) {
    host.addresses = {"192.168." + std::to_string(n) + ".10"};
    device = std::make_unique<node::VirtualDevice>(node::DeviceType::kTun, started.TapIP, state, raw, random);
    channel = std::make_unique<node::CommunicationChannel>(
        0, node::ChannelDeps{state, loop, random, files, paths, port, device.get(), host, certs,
                             started.keys->privateKey()});
  }

  void start(const std::string& nat) {
    net.attach(
        port.address(),
        [this](base::ByteView bytes, const std::string& sender) { channel->onDatagram(bytes, sender); }, nat);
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
  testing::MemoryFiles files;
  config::ProgramPaths paths{files, "/opt/vez"};
  testing::RecordingRunner runner;  // the device and route commands
  testing::FakeDevices devices;
  startup::Seams seams;
  startup::StartedNode started;  // by the real start-up
  node::NodeState& state;
  testing::FakeRawDevice raw;
  testing::SimPort port;
  testing::SimNet& net;
  testing::FakeNodeHost host;
  keys::CertStore certs{files, "/opt/vez", "/opt/vez/.veznet-cache"};
  std::shared_ptr<base::Context> ctx = base::Context::root();
  std::unique_ptr<node::VirtualDevice> device;
  std::unique_ptr<node::CommunicationChannel> channel;
};

class SimWorld {
 public:
  // Key pair 0 is the router's; node n uses pair n.
  explicit SimWorld(router::RouterSettings settings = {})
      : cipher_(router::RsaKeyCipher::create(testing::rsaKeyPair(0).privatePem)),
        router_(settings, loop_, sink_, *cipher_) {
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
    nodes_.push_back(
        std::make_unique<SimNode>(n, loop_, random_, net_, testing::rsaKeyPair(0).publicPem, allocator_));
    nodes_.back()->start(nat);
    return *nodes_.back();
  }

  // Node n on the LAN of node `neighbour`: behind the same NAT box.
  SimNode& addNodeBehind(int n, const SimNode& neighbour) {
    nodes_.push_back(
        std::make_unique<SimNode>(n, loop_, random_, net_, testing::rsaKeyPair(0).publicPem, allocator_));
    nodes_.back()->start("nat" + std::to_string(neighbour.n));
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
    nodes_.push_back(
        std::make_unique<SimNode>(n, loop_, random_, net_, testing::rsaKeyPair(0).publicPem, allocator_));
    nodes_.back()->start(nat);
    return *nodes_.back();
  }

  std::size_t dataSent(const SimNode& from, const std::string& to, std::size_t since) const;
  // The recorded flow (its last lines), for the failure message.
  std::string flowText(std::size_t lastLines = 300) const;

  testing::SimNet& net() { return net_; }
  const testing::SimNet& net() const { return net_; }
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
  SimAllocator allocator_{clock_};
  std::vector<std::unique_ptr<SimNode>> nodes_;
};

}  // namespace vez::sim
