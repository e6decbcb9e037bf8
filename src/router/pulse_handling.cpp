// Pulses and NAT-test pulses: who the node is, what the router saw of it, and
// the answers nodes rely on.
#include <fmt/format.h>

#include <algorithm>

#include "base/logger.hpp"
#include "net/address_utils.hpp"
#include "router/nat_rule.hpp"
#include "router/router_core.hpp"
#include "wire/ip_port_address.hpp"

namespace vez::router {

namespace {

constexpr std::string_view kPemStart = "-----BEGIN";

// A node encrypts its key for the router; one that was not told the router's
// key sends it as PEM text. Anything else is unusable.
base::Result<base::Bytes> openKey(KeyCipher& cipher, const base::Bytes& received) {
  const std::string_view text(reinterpret_cast<const char*>(received.data()), received.size());
  if (text.starts_with(kPemStart)) return received;
  return cipher.openFromNode(received);
}

}  // namespace

void RouterCore::handleNatTest(const wire::UdpMsgView& msg, const std::string& sender) {
  wire::UdpMsg answer;
  answer.MsgType = wire::MessageType::NatTestPulse;
  answer.Payload = base::toBytes(sender);
  send(Port::kTest, sender, answer);
  if (msg.Payload.empty() || msg.Payload.size() > kMaxKeyTextBytes) return;
  std::string key = base::toString(msg.Payload);
  const base::TimePoint now = scheduler_.clock().now();
  auto it = natTests_.find(key);
  if (it == natTests_.end() && natTests_.size() >= settings_.maxNatTests) {
    if (debugLogAllowed()) base::debugItems("router: NAT-test table full, not keeping the test of", sender);
    return;
  }
  natTests_[std::move(key)] = NatTest{sender, now};
}

void RouterCore::refusePulse(std::uint64_t group, const std::string& sender) {
  ++counters_.refusals;
  // The refusal goes where the pulse claims to come from: at most once an
  // interval per IP, so spoofed pulses cannot aim a stream of them anywhere.
  if (!refusalBudget_.admit(wire::HostText(sender), scheduler_.clock().now())) {
    ++counters_.refusalsHeld;
    return;
  }
  const std::string reason = fmt::format("group {} is not served by this router", group);
  if (logAllowed()) base::logItems("router: refused the pulse from", sender, ":", reason);
  wire::UdpMsg refusal;
  refusal.MsgType = wire::MessageType::PulseRefused;
  refusal.Payload = base::toBytes(reason);
  send(Port::kMain, sender, refusal);
}

std::optional<std::string> RouterCore::testSeenFor(const std::string& key, const Member* previous) const {
  auto it = natTests_.find(key);
  if (it != natTests_.end() && scheduler_.clock().now() - it->second.at <= settings_.natTestKeptFor) {
    return it->second.seen;
  }
  return previous ? previous->testSeen : std::nullopt;
}

void RouterCore::fillKeys(Member& member, const Member* previous) {
  if (member.record.Publickey.empty()) return;
  // Opening and vouching are private-key work, limited per sender IP and in
  // all (the sender's first: one over its own budget must not spend the
  // router's); over budget, the member keeps the key it had (or none) until
  // a later pulse.
  const base::TimePoint now = scheduler_.clock().now();
  if (!keyOps_.admit(wire::HostText(member.address), now) || !keyOpsTotal_.take(now)) {
    ++counters_.keyOpsRefused;
    if (debugLogAllowed()) {
      base::debugItems("router: private-key budget of", member.address,
                       "or of the router spent, its pulsed key not read");
    }
    member.record.Publickey = previous ? previous->record.Publickey : base::Bytes{};
    member.vouchedKey = previous ? previous->vouchedKey : base::Bytes{};
    return;
  }
  auto opened = openKey(cipher_, member.record.Publickey);
  if (!opened && debugLogAllowed()) {
    base::debugItems("router: cannot decrypt the public key pulsed from", member.address, ":",
                     opened.message());
  }
  member.record.Publickey = opened ? std::move(*opened) : base::Bytes{};
  if (member.record.Publickey.empty()) return;
  if (previous && previous->record.Publickey == member.record.Publickey) {
    member.vouchedKey = previous->vouchedKey;
    return;
  }
  auto vouched = cipher_.vouch(member.record.Publickey);
  if (!vouched) {
    if (logAllowed()) {
      base::logItems("router: cannot encrypt the public key of", member.address,
                     "for its peers:", vouched.message());
    }
    return;
  }
  member.vouchedKey = std::move(*vouched);
}

void RouterCore::answerPulse(const Member& member) {
  wire::UdpMsg answer;
  answer.MsgType = wire::MessageType::ReplyPulse;
  answer.Group = static_cast<std::uint32_t>(member.natType);
  answer.Payload = base::toBytes(member.address);
  send(Port::kMain, member.address, answer);
  ++counters_.pulsesAnswered;
}

void RouterCore::handlePulse(const wire::UdpMsgView& msg, const std::string& sender) {
  Member member;
  member.record.FromBytes(msg.Payload);
  member.group = member.record.Group;
  if (!groupAllowed(member.group)) {
    refusePulse(member.group, sender);
    return;
  }
  member.key = member.record.Key();
  member.address = sender;
  const std::string vip = net::canonicalIP(member.record.IP);
  member.virtualIP = vip == "<nil>" ? std::string() : vip;
  member.lastSeen = scheduler_.clock().now();
  const Member* previous = members_.byKey(member.key);
  member.testSeen = testSeenFor(member.key, previous);
  member.natType = deriveNatType(sender, member.testSeen, member.record.LocalURL);
  fillKeys(member, previous);
  answerPulse(member);
  if (member.record.Mac.empty()) {
    if (debugLogAllowed()) {
      base::debugItems("router: pulse without a MAC address from", sender, "answered, not admitted");
    }
    return;
  }
  const std::string key = member.key;
  const Admission admission = members_.upsert(std::move(member));
  if (admission == Admission::kRefusedFull) {
    ++counters_.admissionsRefused;
    if (logAllowed()) {
      base::logItems("router: member table, group or address full, pulse from", sender,
                     "answered but not admitted");
    }
    return;
  }
  if (admission == Admission::kJoined || admission == Admission::kChanged) {
    if (admission == Admission::kJoined) base::logItems("router: member", key, "joined from", sender);
    introduce(*members_.byKey(key));
  }
}

}  // namespace vez::router
