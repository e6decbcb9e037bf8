/*
 * Puts an Ethernet header in front of bare IP packets and sorts incoming frames by kind. The
 * header writer asks the MacSource for the destination on each call, so it keeps no table of its
 * own.
 */
#include "tap/framing.hpp"

#include <algorithm>

#include "tap/packet.hpp"

namespace vez::tap {

namespace {
constexpr std::size_t kIPv6NextHeaderOffset = kEthernetHeaderBytes + 6;
// The first byte behind the fixed IPv6 header: 14 + 40 = 54.
constexpr std::size_t kIcmpv6TypeOffset = kEthernetHeaderBytes + 40;
constexpr std::uint8_t kIcmpv6NextHeader = 58;
constexpr std::uint8_t kNeighbourSolicitation = 135;
}  // namespace

bool writeEthernetHeader(base::ByteView packet, const MacAddress& own, const MacSource& macs,
                         std::span<std::uint8_t, 14> header) {
  const IPPackage ip(packet);
  if (packet.empty()) return false;
  std::optional<MacAddress> destination;
  // A truncated packet, or one that is neither IPv4 nor IPv6, has no readable destination and gets
  // a fresh address like an unknown peer.
  if (auto address = ip.destinationAddress()) destination = macs.known(*address);
  if (!destination) destination = macs.fresh();
  std::copy(destination->begin(), destination->end(), header.begin());
  std::copy(own.begin(), own.end(), header.begin() + 6);
  const std::uint16_t type = ip.version() == 4 ? kEtherTypeIPv4 : kEtherTypeIPv6;
  header[12] = static_cast<std::uint8_t>(type >> 8);
  header[13] = static_cast<std::uint8_t>(type);
  return true;
}

std::optional<base::Bytes> BuildEntherNetFromIPPackage(base::ByteView packet, const MacAddress& own,
                                                       const MacSource& macs) {
  base::Bytes frame(kEthernetHeaderBytes + packet.size());
  // The frame always holds at least 14 bytes, so the fixed-size span is valid even for an empty
  // packet, which is then refused.
  if (!writeEthernetHeader(packet, own, macs, std::span<std::uint8_t, 14>(frame.data(), 14)))
    return std::nullopt;
  std::copy(packet.begin(), packet.end(), frame.begin() + kEthernetHeaderBytes);
  return frame;
}

FrameKind classifyFrame(base::ByteView frame) {
  const EtherNetPackage ethernet(frame);
  const auto type = ethernet.etherType();
  if (!type) return FrameKind::TooShort;
  if (*type == kEtherTypeArp) return FrameKind::Arp;
  // More than 54 bytes also covers the reads at 14 and 20. A solicitation behind an extension
  // header is not matched and counts as Data.
  if (*type == kEtherTypeIPv6 && frame.size() > kIcmpv6TypeOffset && (frame[14] >> 4) == 6 &&
      frame[kIPv6NextHeaderOffset] == kIcmpv6NextHeader &&
      frame[kIcmpv6TypeOffset] == kNeighbourSolicitation) {
    return FrameKind::NeighbourSolicitation;
  }
  return FrameKind::Data;
}

}  // namespace vez::tap
