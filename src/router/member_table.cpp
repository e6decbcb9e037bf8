#include "router/member_table.hpp"

namespace vez::router {

namespace {

// What other members are told about a member; a difference is worth a new
// introduction. UpdateTime changes with every pulse and is left out.
bool sameForPeers(const Member& a, const Member& b) {
  return a.address == b.address && a.virtualIP == b.virtualIP && a.record.Publickey == b.record.Publickey &&
         a.natType == b.natType && a.testSeen == b.testSeen && a.record.LocalURL == b.record.LocalURL &&
         a.record.Mask == b.record.Mask && a.record.EnableAsymmetric == b.record.EnableAsymmetric &&
         a.record.PeerID == b.record.PeerID;
}

}  // namespace

Admission MemberTable::upsert(Member member) {
  auto it = members_.find(member.key);
  if (it == members_.end()) {
    auto group = groups_.find(member.group);
    const std::size_t inGroup = group == groups_.end() ? 0 : group->second.keys.size();
    if (members_.size() >= maxMembers_ || inGroup >= maxPerGroup_) return Admission::kRefusedFull;
    index(member);
    members_.emplace(member.key, std::move(member));
    return Admission::kJoined;
  }
  const bool same = sameForPeers(it->second, member);
  unindex(it->second);
  index(member);
  it->second = std::move(member);
  return same ? Admission::kUnchanged : Admission::kChanged;
}

void MemberTable::index(const Member& member) {
  // A newer claim to an address or a virtual IP wins: a node that restarted
  // with a new MAC keeps its address, and the old entry expires.
  keyByAddress_[member.address] = member.key;
  Group& group = groups_[member.group];
  group.keys.insert(member.key);
  if (!member.virtualIP.empty()) group.keyByIP[member.virtualIP] = member.key;
}

void MemberTable::unindex(const Member& member) {
  if (auto a = keyByAddress_.find(member.address); a != keyByAddress_.end() && a->second == member.key) {
    keyByAddress_.erase(a);
  }
  auto group = groups_.find(member.group);
  if (group == groups_.end()) return;
  group->second.keys.erase(member.key);
  if (auto ip = group->second.keyByIP.find(member.virtualIP);
      ip != group->second.keyByIP.end() && ip->second == member.key) {
    group->second.keyByIP.erase(ip);
  }
  if (group->second.keys.empty()) groups_.erase(group);
}

const Member* MemberTable::byKey(const std::string& key) const {
  auto it = members_.find(key);
  return it == members_.end() ? nullptr : &it->second;
}

const Member* MemberTable::byAddress(const std::string& address) const {
  auto it = keyByAddress_.find(address);
  return it == keyByAddress_.end() ? nullptr : byKey(it->second);
}

const Member* MemberTable::byVirtualIP(std::uint64_t group, const std::string& ip) const {
  auto g = groups_.find(group);
  if (g == groups_.end()) return nullptr;
  auto it = g->second.keyByIP.find(ip);
  return it == g->second.keyByIP.end() ? nullptr : byKey(it->second);
}

std::vector<std::string> MemberTable::groupKeys(std::uint64_t group) const {
  auto g = groups_.find(group);
  if (g == groups_.end()) return {};
  return {g->second.keys.begin(), g->second.keys.end()};
}

std::vector<std::uint64_t> MemberTable::groups() const {
  std::vector<std::uint64_t> out;
  out.reserve(groups_.size());
  for (const auto& [id, group] : groups_) out.push_back(id);
  return out;
}

std::size_t MemberTable::expire(base::TimePoint cutoff) {
  std::size_t removed = 0;
  for (auto it = members_.begin(); it != members_.end();) {
    if (it->second.lastSeen < cutoff) {
      unindex(it->second);
      it = members_.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

void MemberTable::touch(const std::string& key, base::TimePoint now) {
  if (auto it = members_.find(key); it != members_.end()) it->second.lastSeen = now;
}

}  // namespace vez::router
