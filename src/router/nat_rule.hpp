// How the router names a node's NAT from what it saw of the node.
//
// The router sees the node twice: the pulse at its main port gives the
// mapping M, the NAT-test pulse at its test port gives the mapping T (same
// router IP, other port). The node's record lists its own LAN addresses.
//
//   1. M's IP is one of the node's LAN IPs: no address translation. If T is
//      known and differs from M, something still picks a mapping per
//      destination: 8 (symmetric UDP firewall); otherwise 2 (not behind a NAT).
//   2. T unknown (test port blocked or not tested yet): 5 (symmetric), the
//      node's own starting assumption, which makes two such nodes relay
//      instead of scanning.
//   3. T equals M (IP and port): the mapping does not depend on the
//      destination. Filtering cannot be told from one router IP, so the most
//      restrictive such kind is reported: 7 (port restricted). Nodes treat
//      4, 6 and 7 alike.
//   4. Otherwise the mapping depends on the destination: 5 (symmetric).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "wire/nat_type.hpp"

namespace vez::router {

wire::NATType deriveNatType(const std::string& mainSeen, const std::optional<std::string>& testSeen,
                            const std::vector<std::string>& localUrls);

}  // namespace vez::router
