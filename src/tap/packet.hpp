// Readers of frames and IP packets: where the IP packet of an Ethernet frame
// starts, its addresses and ports. Views only: nothing is copied, and every
// read is bounds-checked, so any byte string is safe to pass.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "net/ip_address.hpp"
#include "tap/mac_address.hpp"

namespace vez::tap {

inline constexpr std::size_t kEthernetHeaderBytes = 14;
inline constexpr std::size_t kLlcSnapHeaderBytes = 8;
inline constexpr std::uint16_t kEtherTypeIPv4 = 0x0800;
inline constexpr std::uint16_t kEtherTypeArp = 0x0806;
inline constexpr std::uint16_t kEtherTypeIPv6 = 0x86DD;

// A port (or whatever the two bytes hold for protocols without ports) and the
// protocol's name: "ICMP", "IGMP", "TCP", "UDP", "IPv6-ICMP", "IGRP", "OSPF" or "".
struct PortInfo {
  std::uint16_t port = 0;
  std::string_view protocol;
  friend bool operator==(const PortInfo&, const PortInfo&) = default;
};

std::string_view protocolName(std::uint8_t number);

class IPPackage {
 public:
  explicit IPPackage(base::ByteView bytes) : bytes_(bytes) {}

  base::ByteView bytes() const { return bytes_; }
  // The version nibble; 0 for an empty packet.
  int version() const { return bytes_.empty() ? 0 : bytes_[0] >> 4; }

  std::optional<net::IPAddress> destinationAddress() const;
  std::optional<net::IPAddress> sourceAddress() const;
  // Canonical text, or "" when the packet is too short or not IPv4/IPv6.
  std::string DestinationIP() const;
  std::string SourceIP() const;
  PortInfo DestinationPort() const { return portAt(2); }
  PortInfo SourcePort() const { return portAt(0); }

 private:
  PortInfo portAt(std::size_t offset) const;
  base::ByteView bytes_;
};

class EtherNetPackage {
 public:
  explicit EtherNetPackage(base::ByteView frame) : bytes_(frame) {}

  base::ByteView bytes() const { return bytes_; }
  // Type/length field, or none for a frame shorter than its header.
  std::optional<std::uint16_t> etherType() const;
  // The two hardware addresses, or none for a frame too short to hold one.
  std::optional<MacAddress> destinationMac() const { return macAt(0); }
  std::optional<MacAddress> sourceMac() const { return macAt(6); }
  // The bytes behind the header (behind the LLC/SNAP header too when the
  // field is an 802.3 length); none when the frame has no IP packet.
  std::optional<tap::IPPackage> IPPackage() const;
  std::string DestinationIP() const;
  std::string SourceIP() const;

 private:
  std::optional<MacAddress> macAt(std::size_t offset) const {
    MacAddress mac{};
    if (bytes_.size() < offset + mac.size()) return std::nullopt;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), mac.size(), mac.begin());
    return mac;
  }
  base::ByteView bytes_;
};

}  // namespace vez::tap
