// AskConnection messages: each member of a group learns the records of the
// others, at once when a member joins or changes, and again every
// introduction interval for every pair.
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
  }
}

void RouterCore::introduceAll() {
  for (std::uint64_t group : members_.groups()) {
    struct Entry {
      const Member* member;
      base::Bytes ask;
    };
    std::vector<Entry> entries;
    for (const std::string& key : members_.groupKeys(group)) {
      if (const Member* member = members_.byKey(key)) entries.push_back({member, askConnection(*member)});
    }
    for (const Entry& to : entries) {
      for (const Entry& about : entries) {
        if (to.member != about.member) sink_.sendTo(Port::kMain, to.member->address, about.ask);
      }
    }
  }
}

}  // namespace vez::router
