// IP address and network texts, parsed and printed without the OS: the core
// compares and prints addresses that arrive from peers and configuration.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::net {

// An IPv4 or IPv6 address. IPv4 is kept in its 4-byte form; an IPv4-mapped
// IPv6 text ("::ffff:1.2.3.4") parses as the IPv4 address, as it prints.
class IPAddress {
 public:
  static std::optional<IPAddress> parse(std::string_view text);
  static IPAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static IPAddress fromBytes(const std::uint8_t* bytes, std::size_t len);  // len 4 or 16

  bool isV4() const { return v4_; }
  std::size_t size() const { return v4_ ? 4 : 16; }
  const std::uint8_t* data() const { return v4_ ? bytes_.data() + 12 : bytes_.data(); }
  base::ByteView view() const { return {data(), size()}; }
  // The 16-byte form, IPv4 as ::ffff:a.b.c.d (what an IPv6 header carries).
  const std::array<std::uint8_t, 16>& bytes16() const { return bytes_; }
  std::uint32_t v4Value() const;  // host order; only for IPv4
  // Canonical text: dotted decimal, or RFC 5952 IPv6 ("::" compression, lowercase).
  std::string String() const;

  bool isLoopback() const;
  bool isLinkLocalUnicast() const;
  bool isMulticast() const;
  bool isUnspecified() const;
  // Global unicast in the wide sense: private ranges included; loopback,
  // link-local, multicast, unspecified and 255.255.255.255 excluded.
  bool isGlobalUnicast() const;

  friend bool operator==(const IPAddress&, const IPAddress&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};  // IPv4 stored as ::ffff:a.b.c.d
  bool v4_ = false;
};

// Hashes the 16-byte form, so tables keyed by address need no text.
struct IPAddressHash {
  std::size_t operator()(const IPAddress& ip) const;
};

// A table keyed by address value.
template <class T>
using AddressMap = std::unordered_map<IPAddress, T, IPAddressHash>;

// A network in CIDR form with its host bits cleared.
struct IPNet {
  IPAddress base;
  int prefix = 0;

  // "invalid CIDR address: <text>" for anything that is not address/prefix.
  static base::Result<IPNet> parse(std::string_view cidr);
  bool contains(const IPAddress& ip) const;
  // The mask as dotted bytes, e.g. 255.255.252.0 (IPv6: 16 dotted bytes).
  std::string maskText() const;
  std::string String() const { return base.String() + "/" + std::to_string(prefix); }
};

}  // namespace vez::net
