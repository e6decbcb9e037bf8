/*
 * Holds each member once, in members_, and keeps four lookups derived from it: by address, by
 * frame key, by group and as a count per public IP. upsert() brings members in and expire() takes
 * them out; both call unindex() while the old contents are still in place, and upsert() calls
 * index() once the new ones are stored. Lookups return pointers into members_, or null when
 * nothing matches. Such a pointer lasts until its member is erased, but what it shows changes when
 * the member is replaced.
 */
#include "router/member_table.hpp"

#include <algorithm>

#include "wire/ip_port_address.hpp"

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

// The group is part of the key, so one IP used in two groups is counted separately in each.
MemberTable::AddressKey MemberTable::addressKey(const Member& member) {
  return {member.group, std::string(wire::HostText(member.address))};
}

bool MemberTable::addressFull(const AddressKey& key) const {
  auto it = perAddress_.find(key);
  return it != perAddress_.end() && it->second >= maxPerAddress_;
}

// Every bound is checked before anything is written, so a refusal leaves the table as it was. A
// replacement adds no member, so only the per-IP bound can refuse it.
Admission MemberTable::upsert(Member member) {
  auto it = members_.find(member.key);
  if (it == members_.end()) {
    auto group = groups_.find(member.group);
    const std::size_t inGroup = group == groups_.end() ? 0 : group->second.keys.size();
    if (members_.size() >= maxMembers_ || inGroup >= maxPerGroup_ || addressFull(addressKey(member))) {
      return Admission::kRefusedFull;
    }
    // Index the stored element, not the parameter, which is gone when the call returns.
    index(members_.emplace(member.key, std::move(member)).first->second);
    return Admission::kJoined;
  }
  // Checked only when the member moves to another IP. With a limit of 2 and A and B on one IP, A
  // pulsing from a new port has an equal key and passes, while C moving there is refused.
  if (const AddressKey to = addressKey(member); to != addressKey(it->second) && addressFull(to)) {
    return Admission::kRefusedFull;
  }
  // Compare before the assignment below overwrites the old contents.
  const bool same = sameForPeers(it->second, member);
  // unindex() finds the entries through the old address, group and virtual IP, so it has to run
  // before they are replaced.
  unindex(it->second);
  it->second = std::move(member);
  index(it->second);
  return same ? Admission::kUnchanged : Admission::kChanged;
}

// Packs the six MAC bytes into one integer, first byte highest (a MAC ending in 01 02 after zeros
// gives 258), then mixes in group and channel. A collision costs only an extra comparison.
std::size_t MemberTable::FrameKeyHash::operator()(const FrameKey& k) const {
  std::uint64_t mac = 0;
  for (auto b : k.mac) mac = mac << 8 | b;
  std::size_t h = std::hash<std::uint64_t>{}(mac);
  h ^= std::hash<std::uint64_t>{}(k.group) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<std::int32_t>{}(k.channel) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// Gives nothing unless the MAC has exactly six bytes, since a longer one would overrun the array.
// A member with such a MAC is still found by key, address or virtual IP.
std::optional<MemberTable::FrameKey> MemberTable::frameKeyOf(base::ByteView mac, std::uint64_t group,
                                                             std::int32_t channel) {
  FrameKey k;
  if (mac.size() != k.mac.size()) return std::nullopt;
  std::copy(mac.begin(), mac.end(), k.mac.begin());
  k.group = group;
  k.channel = channel;
  return k;
}

void MemberTable::index(const Member& member) {
  // A newer claim to an address or a virtual IP wins: a node that restarted
  // with a new MAC keeps its address, and the old entry expires.
  byAddress_[member.address] = &member;
  if (auto k = frameKeyOf(member.record.Mac, member.record.Group, member.record.WorkChanID)) {
    byFrameKey_[*k] = &member;
  }
  ++perAddress_[addressKey(member)];
  Group& group = groups_[member.group];
  group.keys.insert(member.key);
  // Members without a virtual IP stay out, or they would all compete for the empty entry.
  if (!member.virtualIP.empty()) group.byIP[member.virtualIP] = &member;
}

// Undoes index() and needs the member exactly as it was indexed.
void MemberTable::unindex(const Member& member) {
  if (auto n = perAddress_.find(addressKey(member)); n != perAddress_.end() && --n->second == 0) {
    perAddress_.erase(n);
  }
  // The entry may belong to a newer member by now. If B took over A's address, A's expiry must
  // leave B's entry alone; the frame key and virtual IP below get the same check.
  if (auto a = byAddress_.find(member.address); a != byAddress_.end() && a->second == &member) {
    byAddress_.erase(a);
  }
  if (auto k = frameKeyOf(member.record.Mac, member.record.Group, member.record.WorkChanID)) {
    if (auto f = byFrameKey_.find(*k); f != byFrameKey_.end() && f->second == &member) byFrameKey_.erase(f);
  }
  auto group = groups_.find(member.group);
  if (group == groups_.end()) return;
  group->second.keys.erase(member.key);
  if (auto ip = group->second.byIP.find(member.virtualIP);
      ip != group->second.byIP.end() && ip->second == &member) {
    group->second.byIP.erase(ip);
  }
  // Dropping empty groups keeps groups() to those that have members.
  if (group->second.keys.empty()) groups_.erase(group);
}

const Member* MemberTable::byKey(std::string_view key) const {
  auto it = members_.find(key);
  return it == members_.end() ? nullptr : &it->second;
}

const Member* MemberTable::byFrameKey(base::ByteView mac, std::uint64_t group, std::int32_t channel) const {
  auto k = frameKeyOf(mac, group, channel);
  if (!k) return nullptr;
  auto it = byFrameKey_.find(*k);
  return it == byFrameKey_.end() ? nullptr : it->second;
}

const Member* MemberTable::byAddress(std::string_view address) const {
  auto it = byAddress_.find(address);
  return it == byAddress_.end() ? nullptr : it->second;
}

const Member* MemberTable::byVirtualIP(std::uint64_t group, const std::string& ip) const {
  auto g = groups_.find(group);
  if (g == groups_.end()) return nullptr;
  auto it = g->second.byIP.find(ip);
  return it == g->second.byIP.end() ? nullptr : it->second;
}

// Returns copies, so a caller can look each key up again with byKey() and skip those that are
// gone.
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

// A member last seen exactly at the cutoff stays. Each one is unindexed before the erase, while
// its fields can still be read.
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

// No index depends on lastSeen, so nothing needs reindexing; an unknown key is ignored.
void MemberTable::touch(const std::string& key, base::TimePoint now) {
  if (auto it = members_.find(key); it != members_.end()) it->second.lastSeen = now;
}

}  // namespace vez::router
