// AskConnection messages: each member of a group learns the records of the
// others, at once when a member joins or changes, and again every
// introduction interval for every pair, spread over the interval's ticks.
#include <algorithm>
#include <functional>
#include <vector>

#include "base/logger.hpp"
#include "router/router_core.hpp"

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

void RouterCore::introduce(const Member& member) {
  const base::Bytes aboutMember = askConnection(member);
  for (const std::string& key : members_.groupKeys(member.group)) {
    const Member* other = members_.byKey(key);
    if (!other || other == &member) continue;
    sink_.sendTo(Port::kMain, other->address, aboutMember);
    sink_.sendTo(Port::kMain, member.address, askConnection(*other));
    counters_.introductionsSent += 2;
  }
}

// One tick of the re-introduction round: the members whose tick it is (by
// their key) hear again of every other member of their group, so each pair is
// refreshed once per interval and a tick carries its share of the pairs.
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
    std::vector<const Member*> due;
    for (const std::string& key : keys) {
      const Member* member = members_.byKey(key);
      if (member && slotOf(key) % ticks == tick) due.push_back(member);
    }
    if (due.empty()) continue;
    struct Entry {
      const Member* member;
      base::Bytes ask;
    };
    std::vector<Entry> entries;
    entries.reserve(keys.size());
    for (const std::string& key : keys) {
      if (const Member* member = members_.byKey(key)) entries.push_back({member, askConnection(*member)});
    }
    for (const Member* to : due) {
      for (const Entry& about : entries) {
        if (to == about.member) continue;
        sink_.sendTo(Port::kMain, to->address, about.ask);
        ++counters_.introductionsSent;
      }
    }
  }
}

}  // namespace vez::router
