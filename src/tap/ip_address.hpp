// IPv4 and IPv6 addresses as 4 or 16 bytes, their text forms (dotted quad;
// RFC 5952 for IPv6) and networks in CIDR form. Small on purpose: what the
// packet readers and the responder need, with no OS address functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace vez::tap {

struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four
  bool v6 = false;

  static IpAddress v4From(base::ByteView four);
  static IpAddress v6From(base::ByteView sixteen);
  // Dotted quad or any RFC 4291 text form (zones are not accepted).
  static std::optional<IpAddress> parse(std::string_view text);

  std::size_t size() const { return v6 ? 16 : 4; }
  base::ByteView view() const { return base::ByteView(bytes.data(), size()); }
  std::string text() const;
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

class IpNetwork {
 public:
  // "10.8.0.7/24": the network 10.8.0.0/24. None when either part is invalid.
  static std::optional<IpNetwork> parse(std::string_view cidr);

  bool contains(const IpAddress& address) const;
  const IpAddress& base() const { return base_; }
  int prefix() const { return prefix_; }

 private:
  IpAddress base_;
  int prefix_ = 0;
};

}  // namespace vez::tap
