// Conversion between bare IP packets of a point-to-point device and the
// Ethernet frames the rest of the node works with, and the sorting of frames
// read from an Ethernet device.
#pragma once

#include <optional>
#include <span>

#include "base/bytes.hpp"
#include "tap/mac_address.hpp"

namespace vez::tap {

// Writes the synthetic header for `packet` into `header`: destination = the
// peer's known hardware address, else a fresh random one; source = own
// (zeros when none is set); EtherType IPv4 for version nibble 4, else IPv6.
// False for an empty packet, which has no version and cannot be framed.
bool writeEthernetHeader(base::ByteView packet, const MacAddress& own, const MacSource& macs,
                         std::span<std::uint8_t, 14> header);

// The header followed by the whole packet; none for an empty packet.
std::optional<base::Bytes> BuildEntherNetFromIPPackage(base::ByteView packet, const MacAddress& own,
                                                       const MacSource& macs);

enum class FrameKind {
  TooShort,               // no Ethernet header: dropped
  NeighbourSolicitation,  // ICMPv6 type 135: for the responder
  Arp,                    // EtherType 0x0806: for the responder
  Data,                   // everything else: for the network
};

FrameKind classifyFrame(base::ByteView frame);

}  // namespace vez::tap
