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

struct RouterSettings {
  // A member that has not pulsed for this long is dropped: nodes pulse every
  // 20 to 39 s once answered, so this covers three lost pulses.
  std::chrono::seconds memberExpiry{120};
  // Every pair of members is introduced again this often, well within the
  // peers' 180-second freshness window.
  std::chrono::seconds introductionInterval{60};
  // The re-introductions of one interval go out spread over ticks of this
  // length, each member in its own tick: a group of n members costs n*n
  // datagrams per interval, and sent in one burst they would stall pulse
  // answers and overflow socket buffers.
  std::chrono::seconds introductionTick{1};
  // How often expired members and NAT-test observations are swept out.
  std::chrono::seconds sweepInterval{10};
  // A NAT-test observation is used for pulses arriving this long after it;
  // nodes test one router of a pass about every 180 s.
  std::chrono::seconds natTestKeptFor{600};
  std::size_t maxMembers = 10'000;
  std::size_t maxMembersPerGroup = 1'024;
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
