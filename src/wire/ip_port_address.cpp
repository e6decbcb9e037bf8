/*
 * Splits address texts at their last ":" and parses the two halves on demand. An IPPortAddress
 * stores only its text, so each query splits and parses it again. Its comparisons and endpointOf
 * share the same split, port and host parsing; endpointOf then also demands an IP literal and a
 * port in range.
 */
#include "wire/ip_port_address.hpp"

#include <charconv>
#include <cstdint>

namespace vez::wire {

namespace {

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

struct Parts {
  std::string_view host;
  std::string_view port;  // empty when the text has no ":"
  bool hasPort = false;
};

Parts split(std::string_view text) {
  // Searching from the end keeps the colons of a bracketed host together: "[::1]:80" gives "[::1]"
  // and "80".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return Parts{trimSpaces(text), {}, false};
  return Parts{trimSpaces(text.substr(0, colon)), trimSpaces(text.substr(colon + 1)), true};
}

// Brackets are how an IPv6 host is written next to a port; the address
// inside them is what gets compared.
std::optional<net::IPAddress> hostIP(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return net::IPAddress::parse(host);
}

// A decimal number with an optional sign, as the port of an address text.
base::Result<std::int64_t> parsePort(const Parts& parts) {
  if (!parts.hasPort) return std::int64_t{0};
  std::string_view digits = parts.port;
  const bool negative = !digits.empty() && digits.front() == '-';
  // The sign is taken off by hand because from_chars accepts none for an unsigned type; a second
  // sign, as in "+-5", therefore fails.
  if (!digits.empty() && (digits.front() == '+' || negative)) digits.remove_prefix(1);
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // The whole text must be used up, so "80x" is an error, and so is "host:" with nothing after the
  // colon. The upper bound lets the value be negated without overflow.
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() ||
      magnitude > static_cast<std::uint64_t>(INT64_MAX)) {
    return base::makeError("invalid port: " + std::string(parts.port));
  }
  const auto value = static_cast<std::int64_t>(magnitude);
  return negative ? -value : value;
}

}  // namespace

std::string_view HostText(std::string_view address) { return split(address).host; }

bool IPPortAddress::IPEqual(std::string_view other) const {
  if (other.empty()) return false;
  const Parts a = split(text_);
  const Parts b = split(other);
  if (!parsePort(a) || !parsePort(b)) return false;
  // Two empty optionals compare equal, so two hosts that both fail to parse match even when their
  // texts differ.
  return hostIP(a.host) == hostIP(b.host);
}

bool IPPortAddress::Equal(std::string_view other) const {
  if (!IPEqual(other)) return false;
  // IPEqual has already returned false for a port that does not parse, so both results hold a
  // value here.
  return *parsePort(split(text_)) == *parsePort(split(other));
}

std::optional<net::IPAddress> IPPortAddress::IP() const { return hostIP(split(text_).host); }

base::Result<IPPort> IPPortAddress::ToIPPort() const {
  const Parts parts = split(text_);
  auto port = parsePort(parts);
  if (!port) return port.error();
  return IPPort{hostIP(parts.host), *port};
}

std::optional<Endpoint> endpointOf(std::string_view text) {
  auto parsed = IPPortAddress(text).ToIPPort();
  // The range is checked before the cast to 16 bits, which would turn 65536 into 0.
  if (!parsed || !parsed->ip || parsed->port < 1 || parsed->port > 65535) return std::nullopt;
  return Endpoint{*parsed->ip, static_cast<std::uint16_t>(parsed->port)};
}

bool isEndpoint(const Endpoint& at, std::string_view text) {
  auto other = endpointOf(text);
  return other && *other == at;
}

}  // namespace vez::wire
