// Answers to the operating system's address-resolution questions on an
// Ethernet device, as pure functions: a frame in, the reply frame or nothing
// out. Any address of the virtual network except the node's own is answered,
// with the peer's hardware address when known and a fresh random one
// otherwise, so the system hands frames for peers to the node.
#pragma once

#include <optional>
#include <string_view>

#include "base/bytes.hpp"
#include "net/ip_address.hpp"
#include "tap/mac_address.hpp"

namespace vez::tap {

// The device's own address and its virtual network, from its "10.8.0.7/24".
struct ResponderAddress {
  net::IPAddress own;
  net::IPNet network;

  static std::optional<ResponderAddress> fromTapIP(std::string_view tapIp);
};

inline constexpr std::size_t kArpFrameBytes = 42;
inline constexpr std::size_t kMinEthernetFrameBytes = 60;  // without FCS; shorter replies are padded
inline constexpr std::size_t kNeighbourSolicitationMinBytes = 78;
inline constexpr std::size_t kNeighbourAdvertisementBytes = 86;

// Reply to an Ethernet/IPv4 ARP message (operation not examined), or none when
// the frame is too short or not Ethernet/IPv4, the target lies outside the
// network, or the target is the own address.
std::optional<base::Bytes> replyArp(base::ByteView frame, const ResponderAddress& self,
                                    const MacSource& macs);

// Neighbour advertisement (router, solicited, override; target link-layer
// address option) for an ICMPv6 neighbour solicitation, checksum computed; or
// none by the same rules as ARP, and for a body too short for its target.
std::optional<base::Bytes> replyNeighbourSolicitation(base::ByteView frame, const ResponderAddress& self,
                                                      const MacSource& macs);

// The ICMPv6 checksum of `message` (its checksum field zero) under the
// pseudo-header of source and destination.
std::uint16_t icmpv6Checksum(const net::IPAddress& source, const net::IPAddress& destination,
                             base::ByteView message);

}  // namespace vez::tap
