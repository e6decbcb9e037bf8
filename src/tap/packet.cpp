/*
 * Finds the IP packet inside a frame and reads addresses, ports and protocol from it by fixed
 * offsets. EtherNetPackage locates the packet and hands out an IPPackage over the same bytes, so
 * the underlying buffer must outlive both. Each reader checks the length first and returns an
 * empty result when the bytes do not suffice.
 */
#include "tap/packet.hpp"

namespace vez::tap {

namespace {
constexpr std::size_t kIPv4MinHeaderBytes = 20;
constexpr std::size_t kIPv6HeaderBytes = 40;
constexpr std::size_t kPortReadMinBytes = 16;
constexpr std::uint16_t kMax8023Length = 1500;
constexpr std::uint16_t kMinEtherType = 1536;
}  // namespace

std::string_view protocolName(std::uint8_t number) {
  switch (number) {
    case 1:
      return "ICMP";
    case 2:
      return "IGMP";
    case 6:
      return "TCP";
    case 17:
      return "UDP";
    case 58:
      return "IPv6-ICMP";
    case 88:
      return "IGRP";
    case 89:
      return "OSPF";
    default:
      return "";
  }
}

// Asks for the full fixed header of the version, 20 or 40 bytes, which is also where the
// destination address ends.
std::optional<net::IPAddress> IPPackage::destinationAddress() const {
  if (version() == 4 && bytes_.size() >= kIPv4MinHeaderBytes)
    return net::IPAddress::fromBytes(bytes_.data() + 16, 4);
  if (version() == 6 && bytes_.size() >= kIPv6HeaderBytes)
    return net::IPAddress::fromBytes(bytes_.data() + 24, 16);
  return std::nullopt;
}

std::optional<net::IPAddress> IPPackage::sourceAddress() const {
  // Only the bytes up to the end of the source are needed (12 + 4 or 8 + 16), so a truncated
  // packet can have a source but no destination.
  if (version() == 4 && bytes_.size() >= 16) return net::IPAddress::fromBytes(bytes_.data() + 12, 4);
  if (version() == 6 && bytes_.size() >= 24) return net::IPAddress::fromBytes(bytes_.data() + 8, 16);
  return std::nullopt;
}

std::string IPPackage::DestinationIP() const {
  auto a = destinationAddress();
  return a ? a->String() : std::string();
}

std::string IPPackage::SourceIP() const {
  auto a = sourceAddress();
  return a ? a->String() : std::string();
}

PortInfo IPPackage::portAt(std::size_t offset) const {
  if (bytes_.empty()) return {};
  const bool v6 = version() == 6;
  // The low nibble counts 32-bit words: a first byte of 0x45 gives 4 * 5 = 20 bytes. For IPv6,
  // extension headers are not skipped.
  const std::size_t header = v6 ? kIPv6HeaderBytes : 4u * (bytes_[0] & 0x0F);
  // The first test covers both ports. The second keeps the protocol byte at 6 or 9 in range when
  // the nibble gives a tiny header.
  if (bytes_.size() < header + 4 || bytes_.size() < kPortReadMinBytes) return {};
  const auto port = static_cast<std::uint16_t>((bytes_[header + offset] << 8) | bytes_[header + offset + 1]);
  return {port, protocolName(bytes_[v6 ? 6 : 9])};
}

std::optional<std::uint16_t> EtherNetPackage::etherType() const {
  if (bytes_.size() < kEthernetHeaderBytes) return std::nullopt;
  return static_cast<std::uint16_t>((bytes_[12] << 8) | bytes_[13]);
}

std::optional<IPPackage> EtherNetPackage::IPPackage() const {
  auto type = etherType();
  if (!type) return std::nullopt;
  // The type itself is not checked for IP; the version nibble decides later whether addresses can
  // be read.
  if (*type >= kMinEtherType) return tap::IPPackage(bytes_.subspan(kEthernetHeaderBytes));
  const std::size_t behindSnap = kEthernetHeaderBytes + kLlcSnapHeaderBytes;
  // Values from 1501 to 1535 are neither a length nor a type and give no packet.
  if (*type <= kMax8023Length && bytes_.size() >= behindSnap)
    return tap::IPPackage(bytes_.subspan(behindSnap));
  return std::nullopt;
}

std::string EtherNetPackage::DestinationIP() const {
  auto p = IPPackage();
  return p ? p->DestinationIP() : std::string();
}

std::string EtherNetPackage::SourceIP() const {
  auto p = IPPackage();
  return p ? p->SourceIP() : std::string();
}

}  // namespace vez::tap
