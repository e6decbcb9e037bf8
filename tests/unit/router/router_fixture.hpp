// A router core on a fake clock, with a sink that records what it sends and a
// key cipher that marks instead of encrypting, plus a way to build the
// messages a node sends.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/timer_queue.hpp"
#include "router/router_core.hpp"
#include "vez_test/fake_clock.hpp"
#include "wire/peerinfo.hpp"
#include "wire/udp_msg.hpp"

namespace vez::router::testing {

// Drives a router core in memory: helpers turn a Node into wire bytes and hand them to the core's
// onMessage, and whatever the core sends lands parsed in the sink. Clock, timers, sink and cipher
// are shared with the core, so a test feeds messages, moves time with advance(), then reads the
// sink and the cipher's counters.
struct Sent {
  Port from;
  std::string to;
  wire::UdpMsg msg;
  base::Bytes raw;
};

class RecordingSink final : public DatagramSink {
 public:
  void sendTo(Port from, const std::string& address, base::ByteView message) override {
    wire::UdpMsg msg;
    // EXPECT does not stop the call, so a datagram that fails to parse marks the test failed and
    // is still recorded, with its bytes in raw.
    EXPECT_TRUE(msg.FromBytes(message).ok());
    sent.push_back({from, address, std::move(msg), base::Bytes(message.begin(), message.end())});
  }
  // Leaves the list empty, so the next take() returns only what was sent in between.
  std::vector<Sent> take() { return std::exchange(sent, {}); }
  std::vector<Sent> sent;
};

// "sealed:" + key comes in; "vouched:" + key goes out.
class MarkingCipher final : public KeyCipher {
 public:
  base::Result<base::Bytes> openFromNode(base::ByteView sealed) override {
    // Counted before the prefix check, so refused blocks count too.
    ++opens;
    const std::string text = base::toString(sealed);
    // rfind from position 0 matches only at the start; "sealed:" is 7 characters, so "sealed:K"
    // yields "K".
    if (text.rfind("sealed:", 0) != 0) return base::makeError("bad block");
    return base::toBytes(text.substr(7));
  }
  base::Result<base::Bytes> vouch(base::ByteView key) override {
    ++vouches;
    return base::toBytes("vouched:" + base::toString(key));
  }
  int opens = 0;
  int vouches = 0;
};

// An aggregate: nodeA() and its siblings fill the first four fields by position, so keep their
// order.
struct Node {
  std::string address;  // as the router sees it
  base::Bytes mac;
  std::uint64_t group;
  std::string vip;
  std::string publicKey = "-----BEGIN PUBLIC KEY-----\nK\n";
  std::vector<std::string> lan = {"192.168.1.5:4000"};

  wire::Peerinfo record() const {
    wire::Peerinfo p;
    p.Group = group;
    p.Mac = mac;
    p.IP = vip;
    p.Mask = 24;
    p.LocalURL = lan;
    // Carries the prefix that MarkingCipher::openFromNode demands.
    p.Publickey = base::toBytes("sealed:" + publicKey);
    return p;
  }
  std::string key() const { return record().Key(); }
};

inline base::Bytes envelope(wire::MessageType type, base::ByteView payload, std::uint64_t group = 0,
                            std::string domain = {}) {
  wire::UdpMsg msg;
  msg.MsgType = type;
  msg.Group = group;
  msg.Payload.assign(payload.begin(), payload.end());
  msg.Domain = std::move(domain);
  return msg.ToBytes();
}

class RouterFixture : public ::testing::Test {
 protected:
  explicit RouterFixture(RouterSettings settings = {}) : core_(std::move(settings), timers_, sink_, cipher_) {
    core_.start();
  }

  void pulse(const Node& node) {
    auto record = node.record();
    core_.onMessage(Port::kMain, envelope(wire::MessageType::RouterPulse, record.ToBytes("prog-" + node.vip)),
                    node.address);
  }
  // The payload is the record's key alone, and seenAt can differ from node.address to imitate
  // another NAT mapping.
  void natTest(const Node& node, const std::string& seenAt) {
    core_.onMessage(Port::kTest, envelope(wire::MessageType::NatTestPulse, base::asBytes(node.key())),
                    seenAt);
  }
  void advance(base::Duration d) {
    // The clock moves the whole step first, so timers run by runDue() see the final time.
    clock_.advance(d);
    timers_.runDue();
  }
  // Messages of one type sent to one address.
  std::vector<Sent> sentTo(const std::vector<Sent>& all, const std::string& to, wire::MessageType type) {
    std::vector<Sent> out;
    for (const auto& s : all) {
      if (s.to == to && s.msg.MsgType == type) out.push_back(s);
    }
    return out;
  }

  // Declaration order matters: core_ is built from the members above it, so they must be
  // constructed before it and destroyed after it.
  vez::testing::FakeClock clock_;
  base::TimerQueue timers_{clock_};
  RecordingSink sink_;
  MarkingCipher cipher_;
  RouterCore core_;
};

inline Node nodeA() { return {"198.51.100.10:4000", {2, 0, 0, 0, 0, 0xa}, 77, "10.8.0.1"}; }
inline Node nodeB() { return {"198.51.100.11:5000", {2, 0, 0, 0, 0, 0xb}, 77, "10.8.0.2"}; }
inline Node nodeC() { return {"198.51.100.12:6000", {2, 0, 0, 0, 0, 0xc}, 77, "10.8.0.3"}; }
// Group 88 against 77 for the other three, for checking that groups stay apart.
inline Node otherGroup() { return {"198.51.100.20:7000", {2, 0, 0, 0, 0, 0xd}, 88, "10.8.0.9"}; }

}  // namespace vez::router::testing
