// Tuning of the router core. Protocol-fixed values live in wire/; everything
// here is the router's own choice, with its unit in the name.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace vez::router {

// Defaults of the bounds on what one sender can make the router do towards
// an address. Pulses carry no proof of their source, so each bound holds per
// IP whoever sends in its name.
//
// Members admitted per public IP within one group: several nodes behind one
// NAT are common, a flood of MACs "from" one address must not fill a group
// there (nor make each member of it a target of introductions).
inline constexpr std::size_t kMaxMembersPerAddress = 16;
// Introductions sent to one IP: a burst, then a steady rate. Re-introductions
// are spread over the round, so a member of a full group (1,024) needs about
// 17 a second; a flood of joins gets no more.
inline constexpr std::uint32_t kIntroductionBurstPerAddress = 40;
inline constexpr std::uint32_t kIntroductionsPerAddressPerSecond = 20;
// A refused pulse is answered at most this often per IP; a refused node stops
// at the first refusal, and keeps pulsing every second until it gets one.
inline constexpr std::chrono::seconds kRefusalInterval{60};
inline constexpr std::size_t kMaxRefusalSources = 4'096;

struct RouterSettings {
  // A member that has not pulsed for this long is dropped: nodes pulse every
  // 20 to 39 s once answered, so this covers three lost pulses.
  std::chrono::seconds memberExpiry{120};
  // Every pair of members is introduced again this often, well within the
  // peers' 180-second freshness window.
  std::chrono::seconds introductionInterval{60};
  // The re-introductions of one interval go out spread over ticks of this
  // length, the news of each member in its own tick: a group of n members
  // costs n*n datagrams per interval, and sent in one burst they would stall
  // pulse answers, overflow socket buffers and exceed what one member may be
  // sent a second.
  std::chrono::seconds introductionTick{1};
  // How often expired members and NAT-test observations are swept out.
  std::chrono::seconds sweepInterval{10};
  // A NAT-test observation is used for pulses arriving this long after it;
  // nodes test one router of a pass about every 180 s.
  std::chrono::seconds natTestKeptFor{600};
  std::size_t maxMembers = 10'000;
  std::size_t maxMembersPerGroup = 1'024;
  std::size_t maxMembersPerAddress = kMaxMembersPerAddress;
  std::uint32_t introductionBurstPerAddress = kIntroductionBurstPerAddress;
  std::uint32_t introductionsPerAddressPerSecond = kIntroductionsPerAddressPerSecond;
  std::chrono::seconds refusalInterval = kRefusalInterval;
  std::size_t maxRefusalSources = kMaxRefusalSources;
  std::size_t maxNatTests = 10'000;
  // Private-key work (opening a pulsed key, vouching for it) per sender IP:
  // a burst, then one per interval. A node pulses every 20 to 39 s, so this
  // serves about a hundred nodes behind one public IP, and keeps a sender
  // that pulses ever new keys from spending the router's time on RSA.
  std::uint32_t keyOpsBurst = 16;
  std::chrono::milliseconds keyOpsEvery{250};
  std::size_t maxKeyOpSources = 4'096;
  // The same work from all senders together (pulsed keys read per second):
  // thousands of IPs, each within its own budget, could otherwise keep the
  // router busy with RSA alone. maxMembers nodes pulsing a freshly sealed
  // key every 20 s ask for 500 a second.
  std::uint32_t keyOpsTotalBurst = 600;
  std::uint32_t keyOpsTotalPerSecond = 600;
  // When set, only these group identifiers are served.
  std::optional<std::set<std::uint64_t>> allowedGroups;
};

}  // namespace vez::router
