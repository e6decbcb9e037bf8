// AskConnection messages: each member of a group learns the records of the
// others, at once when a member joins or changes, and again every
// introduction interval for every pair, spread over the interval's ticks.
// Every one is drawn from its destination IP's budget.
#include <algorithm>
#include <functional>
#include <vector>

#include "base/logger.hpp"
#include "router/router_core.hpp"
#include "wire/ip_port_address.hpp"

namespace vez::router {

base::Bytes RouterCore::askConnection(const Member& about) const {
  wire::Peerinfo record = about.record;
  record.UDPUrl = about.address;
  record.Publickey = about.vouchedKey;
  record.NatType = about.natType;
  if (about.testSeen) record.StunHost = *about.testSeen;
  record.UpdateTime = scheduler_.clock().wallNow();
  record.CanDirectConnect = false;
  wire::UdpMsg msg;
  msg.MsgType = wire::MessageType::AskConnection;
  msg.Group = about.group;
  msg.Payload = record.ToBytes(about.record.PeerID);
  return msg.ToBytes();
}

void RouterCore::sendIntroduction(const std::string& address, base::ByteView ask) {
  if (!introductionBudget_.admit(wire::HostText(address), scheduler_.clock().now())) {
    ++counters_.introductionsHeld;
    return;
  }
  sink_.sendTo(Port::kMain, address, ask);
  ++counters_.introductionsSent;
}

void RouterCore::introduce(const Member& member) {
  const base::Bytes aboutMember = askConnection(member);
  for (const std::string& key : members_.groupKeys(member.group)) {
    const Member* other = members_.byKey(key);
    if (!other || other == &member) continue;
    sendIntroduction(other->address, aboutMember);
    sendIntroduction(member.address, askConnection(*other));
  }
}

// One tick of the re-introduction round: every member hears again of the
// members whose tick it is (by their key), so each pair is refreshed once per
// interval, a tick carries its share of the pairs, and what one member hears
// is spread over the round as well.
std::uint64_t RouterCore::introductionTicksPerRound() const {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(
      1, settings_.introductionInterval / std::max(settings_.introductionTick, std::chrono::seconds(1))));
}

void RouterCore::reintroduceDueMembers() {
  const std::uint64_t ticks = introductionTicksPerRound();
  const std::uint64_t tick = introductionTicks_++ % ticks;
  const std::hash<std::string> slotOf;
  for (std::uint64_t group : members_.groups()) {
    const std::vector<std::string> keys = members_.groupKeys(group);
    for (const std::string& key : keys) {
      const Member* about = slotOf(key) % ticks == tick ? members_.byKey(key) : nullptr;
      if (!about) continue;
      const base::Bytes ask = askConnection(*about);
      for (const std::string& other : keys) {
        const Member* to = members_.byKey(other);
        if (to && to != about) sendIntroduction(to->address, ask);
      }
    }
  }
}

}  // namespace vez::router
