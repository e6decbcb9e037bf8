#include "tap/responder.hpp"

#include <algorithm>

#include "tap/checksum.hpp"
#include "tap/packet.hpp"

namespace vez::tap {

namespace {

constexpr std::size_t kArpOffset = kEthernetHeaderBytes;
constexpr std::size_t kArpSenderMac = kArpOffset + 8;
constexpr std::size_t kArpSenderIp = kArpOffset + 14;
constexpr std::size_t kArpTargetIp = kArpOffset + 24;
constexpr std::size_t kIPv6Offset = kEthernetHeaderBytes;
constexpr std::size_t kIPv6Source = kIPv6Offset + 8;
constexpr std::size_t kIPv6Destination = kIPv6Offset + 24;
constexpr std::size_t kIcmpOffset = kIPv6Offset + 40;
constexpr std::size_t kSolicitationTarget = kIcmpOffset + 8;
constexpr std::size_t kAdvertisementBytes = kNeighbourAdvertisementBytes - kIcmpOffset;  // 32
constexpr std::uint8_t kIcmpv6NextHeader = 58;
constexpr std::uint8_t kNeighbourAdvertisement = 136;
constexpr std::uint8_t kRouterSolicitedOverride = 0xE0;
constexpr std::uint8_t kTargetLinkLayerOption = 2;

// The hardware address to answer for target: the peer's when known, else a
// fresh one. None when the question is not ours: outside the virtual network,
// or about the node's own address (the system's own announcements).
std::optional<MacAddress> answerFor(const net::IPAddress& target, const ResponderAddress& self,
                                    const MacSource& macs) {
  if (!self.network.contains(target) || target == self.own) return std::nullopt;
  if (auto known = macs.known(target)) return known;
  return macs.fresh();
}

void put(base::Bytes& out, std::size_t at, base::ByteView bytes) {
  std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

void writeEthernet(base::Bytes& out, base::ByteView frame, const MacAddress& source) {
  put(out, 0, frame.subspan(6, 6));  // back to whoever asked
  put(out, 6, source);
  put(out, 12, frame.subspan(12, 2));
}

}  // namespace

std::optional<ResponderAddress> ResponderAddress::fromTapIP(std::string_view tapIp) {
  auto own = net::IPAddress::parse(tapIp.substr(0, tapIp.find('/')));
  auto network = net::IPNet::parse(tapIp);
  if (!own || !network) return std::nullopt;
  return ResponderAddress{*own, *network};
}

std::optional<base::Bytes> replyArp(base::ByteView frame, const ResponderAddress& self,
                                    const MacSource& macs) {
  if (frame.size() < kArpFrameBytes) return std::nullopt;
  // Offsets below hold only for 6-byte hardware and 4-byte protocol addresses.
  if (frame[kArpOffset + 4] != 6 || frame[kArpOffset + 5] != 4) return std::nullopt;
  const auto target = net::IPAddress::fromBytes(frame.data() + kArpTargetIp, 4);
  auto answer = answerFor(target, self, macs);
  if (!answer) return std::nullopt;

  base::Bytes out(kMinEthernetFrameBytes, 0);
  writeEthernet(out, frame, *answer);
  put(out, kArpOffset, frame.subspan(kArpOffset, 6));  // hardware/protocol types and sizes
  out[kArpOffset + 6] = 0;
  out[kArpOffset + 7] = 2;  // reply
  put(out, kArpSenderMac, *answer);
  put(out, kArpSenderIp, frame.subspan(kArpTargetIp, 4));
  put(out, kArpTargetIp - 6, frame.subspan(kArpSenderMac, 6));
  put(out, kArpTargetIp, frame.subspan(kArpSenderIp, 4));
  return out;
}

std::optional<base::Bytes> replyNeighbourSolicitation(base::ByteView frame, const ResponderAddress& self,
                                                      const MacSource& macs) {
  if (frame.size() < kNeighbourSolicitationMinBytes) return std::nullopt;
  if ((frame[kIPv6Offset] >> 4) != 6 || frame[kIPv6Offset + 6] != kIcmpv6NextHeader) return std::nullopt;
  const auto target = net::IPAddress::fromBytes(frame.data() + kSolicitationTarget, 16);
  if (target.isV4()) return std::nullopt;  // an IPv4-mapped target is nobody's IPv6 neighbour
  auto answer = answerFor(target, self, macs);
  if (!answer) return std::nullopt;

  base::Bytes out(kNeighbourAdvertisementBytes, 0);
  writeEthernet(out, frame, *answer);
  put(out, kIPv6Offset, frame.subspan(kIPv6Offset, 8));  // version, class, flow, next header, hop limit
  // The payload length must describe this advertisement, whatever the
  // solicitation carried, or the system discards the reply.
  out[kIPv6Offset + 4] = 0;
  out[kIPv6Offset + 5] = static_cast<std::uint8_t>(kAdvertisementBytes);
  put(out, kIPv6Source, target.bytes16());
  put(out, kIPv6Destination, frame.subspan(kIPv6Source, 16));
  out[kIcmpOffset] = kNeighbourAdvertisement;
  out[kIcmpOffset + 4] = kRouterSolicitedOverride;
  put(out, kIcmpOffset + 8, target.bytes16());
  out[kIcmpOffset + 24] = kTargetLinkLayerOption;
  out[kIcmpOffset + 25] = 1;  // option length in units of 8 bytes
  put(out, kIcmpOffset + 26, *answer);
  const auto sum = icmpv6Checksum(target, net::IPAddress::fromBytes(frame.data() + kIPv6Source, 16),
                                  base::ByteView(out).subspan(kIcmpOffset));
  out[kIcmpOffset + 2] = static_cast<std::uint8_t>(sum >> 8);
  out[kIcmpOffset + 3] = static_cast<std::uint8_t>(sum);
  return out;
}

std::uint16_t icmpv6Checksum(const net::IPAddress& source, const net::IPAddress& destination,
                             base::ByteView message) {
  const auto& s = source.bytes16();
  const auto& d = destination.bytes16();
  return foldComplement(
      onesSum(message, pseudoHeaderSum(s, d, kIcmpv6NextHeader, static_cast<std::uint32_t>(message.size()))));
}

}  // namespace vez::tap
