// The members of every group: nodes that pulsed recently. Each member is
// found by its key text (MAC, group, channel), by the address its pulses come
// from, and within its group by its virtual IP. Bounded in total, per group
// and per public IP within a group; members that stop pulsing expire. The indexes point at the members
// themselves (a map's elements stay put until erased), so the relay's two
// lookups per packet hash no key text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/text_map.hpp"
#include "router/router_settings.hpp"
#include "wire/nat_type.hpp"
#include "wire/peerinfo.hpp"

namespace vez::router {

struct Member {
  std::string key;  // Peerinfo::Key() of its record
  std::uint64_t group = 0;
  std::string address;  // external "ip:port" its pulses come from
  std::string virtualIP;
  wire::Peerinfo record;   // as pulsed, Publickey in the clear (empty when none)
  base::Bytes vouchedKey;  // Publickey encrypted in the private-key direction
  wire::NATType natType = wire::NATType::Symmetric;
  std::optional<std::string> testSeen;  // address seen at the test port
  base::TimePoint lastSeen{};
};

enum class Admission { kJoined, kChanged, kUnchanged, kRefusedFull };

class MemberTable {
 public:
  MemberTable(std::size_t maxMembers, std::size_t maxPerGroup,
              std::size_t maxPerAddress = kMaxMembersPerAddress)
      : maxMembers_(maxMembers), maxPerGroup_(maxPerGroup), maxPerAddress_(maxPerAddress) {}
  // A copy's indexes would point into the original.
  MemberTable(const MemberTable&) = delete;
  MemberTable& operator=(const MemberTable&) = delete;

  // Inserts or replaces the member under its key and says what happened:
  // kChanged when anything another member relies on differs (address,
  // virtual IP, key, NAT type, LAN or test addresses). kRefusedFull, with the
  // table unchanged, when a bound would be passed: a member moving to a full
  // public IP stays where it was.
  Admission upsert(Member member);

  const Member* byKey(std::string_view key) const;
  // The member whose key is (mac, group, channel), from the bytes of a frame
  // without making its key text: the relay asks this for every packet.
  const Member* byFrameKey(base::ByteView mac, std::uint64_t group, std::int32_t channel) const;
  const Member* byAddress(std::string_view address) const;
  const Member* byVirtualIP(std::uint64_t group, const std::string& ip) const;
  // Keys of every member of the group, in no particular order.
  std::vector<std::string> groupKeys(std::uint64_t group) const;
  std::vector<std::uint64_t> groups() const;

  // Drops members last seen before cutoff; returns how many went.
  std::size_t expire(base::TimePoint cutoff);
  void touch(const std::string& key, base::TimePoint now);

  std::size_t size() const { return members_.size(); }

 private:
  struct Group {
    std::unordered_set<std::string> keys;
    std::unordered_map<std::string, const Member*> byIP;
  };

  // A member key as values: six MAC bytes, group and channel.
  struct FrameKey {
    std::array<std::uint8_t, 6> mac{};
    std::uint64_t group = 0;
    std::int32_t channel = 0;
    bool operator==(const FrameKey&) const = default;
  };
  struct FrameKeyHash {
    std::size_t operator()(const FrameKey& k) const;
  };
  static std::optional<FrameKey> frameKeyOf(base::ByteView mac, std::uint64_t group, std::int32_t channel);

  void unindex(const Member& member);
  void index(const Member& member);
  // Members of the group whose pulses come from ip.
  using AddressKey = std::pair<std::uint64_t, std::string>;
  static AddressKey addressKey(const Member& member);
  bool addressFull(const AddressKey& key) const;

  std::size_t maxMembers_;
  std::size_t maxPerGroup_;
  std::size_t maxPerAddress_;
  // Members per (group, public IP); no entry for none. index() and
  // unindex() keep it, so it holds at most one entry per member.
  std::map<AddressKey, std::size_t> perAddress_;
  base::TextMap<Member> members_;
  // Each entry points into members_: index() after a member is placed,
  // unindex() before it is replaced or erased.
  base::TextMap<const Member*> byAddress_;
  std::unordered_map<FrameKey, const Member*, FrameKeyHash> byFrameKey_;
  std::unordered_map<std::uint64_t, Group> groups_;
};

}  // namespace vez::router
