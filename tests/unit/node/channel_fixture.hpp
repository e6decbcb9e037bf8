// One channel on a fake clock with recording fakes around it. The node is
// 10.8.0.1/24 with MAC 02:00:00:00:00:01; peers are numbered n: 10.8.0.n with
// MAC 02:00:00:00:00:0n. Time moves only through step().
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/context.hpp"
#include "base/timer_queue.hpp"
#include "node/channel.hpp"
#include "vez_test/fake_clock.hpp"
#include "vez_test/fake_node_host.hpp"
#include "vez_test/fake_raw_device.hpp"
#include "vez_test/fixed_random.hpp"
#include "vez_test/ip_packets.hpp"
#include "vez_test/log_capture.hpp"
#include "vez_test/memory_files.hpp"
#include "vez_test/recording_port.hpp"
#include "vez_test/rsa_key_pairs.hpp"

namespace vez::node::testing {

using namespace std::chrono_literals;
using vez::testing::Mac;
using wire::MessageType;

inline constexpr std::uint64_t kGroup = 0x1122334455667788ull;
inline constexpr const char* kRouterA = "203.0.113.1:7000";
inline constexpr const char* kRouterB = "203.0.113.2:7000";
inline constexpr const char* kNetworkKey = "0123456789abcdef0123456789abcdef";

inline Mac macOf(std::uint8_t n) { return {2, 0, 0, 0, 0, n}; }
inline std::string macTextOf(std::uint8_t n) { return net::macText(macOf(n)); }
inline std::string ipOf(std::uint8_t n) { return "10.8.0." + std::to_string(n); }

inline config::Config baseConfig() {
  config::Config cfg;
  cfg.SymmetricKey = kNetworkKey;
  return cfg;
}

class ChannelFixture : public ::testing::Test {
 protected:
  ChannelFixture() {
    state_.OriginGroupStr = "team";
    state_.group = kGroup;
    state_.vpnip = ipOf(1);
    state_.mask = 24;
    state_.ownMac = macOf(1);
    state_.hasMac = true;
    state_.selfPublicKey = vez::testing::rsaKeyPair(0).publicPem;
  }
  ~ChannelFixture() override { ctx_->cancel(); }

  void start() {
    channel_.Start(ctx_);
    settle();
  }
  // The usual starting point: one router that has answered a pulse, and
  // nothing sent so far left in the port's record.
  void startWithAnsweringRouter() {
    addRouter(kRouterA);
    start();
    pulseAnswer("198.51.100.7:4000");
    settle();
    port_.take();
  }
  // Runs what is due now, including tasks posted meanwhile ("soon").
  void settle() {
    for (int round = 0; round < kMaxSettleRounds && loop_.runDue() > 0; ++round) {
    }
  }
  // Moves time in ticks, running what falls due; bounded by its arguments.
  void step(base::Duration total, base::Duration tick = 100ms) {
    for (base::Duration done{}; done < total; done += tick) {
      clock_.advance(tick);
      settle();
    }
  }
  static constexpr int kMaxSettleRounds = 1000;

  // Milliseconds from the fixture's start to when s was sent.
  std::int64_t msAt(const vez::testing::RecordingPort::Sent& s) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(s.at - t0_).count();
  }

  void addRouter(const std::string& url, int testPort = 7001, const std::string& key = "") {
    wire::Routerinfo r;
    r.UDPUrl = url;
    r.TestPort = testPort;
    r.Publickeystring = key;
    r.Publickey = base::toBytes(key);
    r.UpdateTime = clock_.wallNow();
    state_.routers[url] = r;
  }

  void receive(MessageType type, const std::string& payload, const std::string& sender,
               std::uint64_t group = 0) {
    wire::UdpMsg msg;
    msg.MsgType = type;
    msg.Group = group;
    msg.Payload = base::toBytes(payload);
    channel_.onDatagram(msg.ToBytes(), sender);
  }
  void pulseAnswer(const std::string& external, const std::string& from = kRouterA,
                   wire::NATType nat = wire::NATType::PortRestricted) {
    receive(MessageType::ReplyPulse, external, from, static_cast<std::uint64_t>(nat));
  }

  wire::Peerinfo peer(std::uint8_t n, const std::string& udpUrl = "198.51.100.20:5000") const {
    wire::Peerinfo p;
    p.Group = kGroup;
    p.IP = ipOf(n);
    p.Mask = 24;
    const Mac mac = macOf(n);
    p.Mac.assign(mac.begin(), mac.end());
    p.UDPUrl = udpUrl;
    p.UpdateTime = clock_.wallNow();
    p.NatType = wire::NATType::PortRestricted;
    return p;
  }
  void introduce(wire::Peerinfo record, const std::string& sender = kRouterA) {
    wire::UdpMsg msg;
    msg.MsgType = MessageType::AskConnection;
    msg.Group = kGroup;
    msg.Payload = record.ToBytes(record.PeerID);
    channel_.onDatagram(msg.ToBytes(), sender);
  }
  const wire::Peerinfo* stored(std::uint8_t n) const {
    auto it = channel_.peers().find(macTextOf(n));
    return it == channel_.peers().end() ? nullptr : &it->second;
  }

  // An Ethernet frame from this node to peer n carrying an ICMP packet.
  base::Bytes frameTo(std::uint8_t n, vez::testing::PacketSpec spec = {}) const {
    spec.source = ipOf(1);
    if (spec.destination == "10.8.0.2") spec.destination = ipOf(n);
    return vez::testing::ethernetFrame(macOf(n), macOf(1), vez::testing::ipv4Packet(spec));
  }

  // The frame a payload carries under the network key; empty when it does not open.
  static base::Bytes openWithNetworkKey(base::ByteView payload) {
    framecrypt::FrameCipher cipher(base::asBytes(std::string_view(kNetworkKey)));
    base::Bytes frame;
    cipher.decryptFrame(payload, frame);
    return frame;
  }
  static base::Bytes sealWithNetworkKey(base::ByteView frame) {
    framecrypt::FrameCipher cipher(base::asBytes(std::string_view(kNetworkKey)));
    base::Bytes payload;
    cipher.encryptFrame(frame, payload);
    return payload;
  }
  // A DataPackage envelope carrying frame under the network key.
  static base::Bytes dataPackage(base::ByteView frame) {
    wire::UdpMsg msg;
    msg.Group = kGroup;
    msg.Payload = sealWithNetworkKey(frame);
    return msg.ToBytes();
  }

  vez::testing::LogCapture logs_;
  vez::testing::FakeClock clock_;
  const base::TimePoint t0_ = clock_.now();
  base::TimerQueue loop_{clock_};
  vez::testing::FixedRandom random_;
  vez::testing::MemoryFiles files_;
  config::ProgramPaths paths_{files_, "/opt/vez"};
  vez::testing::RecordingPort port_{40000, &clock_};
  vez::testing::FakeRawDevice raw_;
  vez::testing::FakeNodeHost host_;
  keys::CertStore certs_{files_, "/opt/vez", "/opt/vez/.veznet-cache"};
  NodeState state_{baseConfig()};
  VirtualDevice device_{DeviceType::kTun, "10.8.0.1/24", state_, raw_, random_};
  cryption::RsaKey privateKey_ = cryption::RsaKey::parse(vez::testing::rsaKeyPair(0).privatePem);
  std::shared_ptr<base::Context> ctx_ = base::Context::root();
  CommunicationChannel channel_{
      0, ChannelDeps{state_, loop_, random_, files_, paths_, port_, &device_, host_, certs_, privateKey_}};
};

}  // namespace vez::node::testing
