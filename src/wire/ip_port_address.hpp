// An address text "host:port" as the channel keeps it (peer and router
// records, datagram sources). The host is everything before the last ":",
// the port everything after it, both trimmed of spaces; a text without ":"
// is all host, port 0. An IPv6 host may be written in brackets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/ip_address.hpp"

namespace vez::wire {

// The host part of an address text, as the class below splits it ("[::1]"
// keeps its brackets): what identifies a sender regardless of its port.
std::string_view HostText(std::string_view address);

struct IPPort {
  std::optional<net::IPAddress> ip;  // none when the host is not an IP literal
  std::int64_t port = 0;
};

// An address text as a value, for the checks that decide who sent a
// datagram: an IP literal (IPv6 possibly in brackets) and a port from 1 to
// 65535. Anything else (a host name, no port, port 0) is none; unlike
// IPPortAddress::Equal, two texts that are not addresses never match.
struct Endpoint {
  net::IPAddress ip;
  std::uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};
std::optional<Endpoint> endpointOf(std::string_view text);
// text parses to exactly this endpoint.
bool isEndpoint(const Endpoint& at, std::string_view text);

class IPPortAddress {
 public:
  IPPortAddress() = default;
  explicit IPPortAddress(std::string_view text) : text_(text) {}

  const std::string& text() const { return text_; }

  // Same IP (or both hosts not IP literals) and same port. False when other
  // is empty or either port is not a decimal number.
  bool Equal(std::string_view other) const;
  // Equal without the ports.
  bool IPEqual(std::string_view other) const;
  std::optional<net::IPAddress> IP() const;
  // The error is the port-number error ("invalid port: <text>").
  base::Result<IPPort> ToIPPort() const;

 private:
  std::string text_;
};

}  // namespace vez::wire
