/*
 * Builds the small address type from raw bytes or text and tests network membership bit by bit.
 * Text parsing and formatting are left to the net library, whose results are converted by fromNet.
 */
#include "tap/ip_address.hpp"

#include <algorithm>

#include "net/ip_address.hpp"

namespace vez::tap {

namespace {
IpAddress fromNet(const net::IPAddress& ip) {
  return ip.isV4() ? IpAddress::v4From({ip.data(), 4}) : IpAddress::v6From({ip.data(), 16});
}
}  // namespace

// Needs at least four bytes. The other twelve stay zero, so the defaulted comparison works on
// equal IPv4 addresses.
IpAddress IpAddress::v4From(base::ByteView four) {
  IpAddress a;
  std::copy_n(four.begin(), 4, a.bytes.begin());
  return a;
}

IpAddress IpAddress::v6From(base::ByteView sixteen) {
  IpAddress a;
  a.v6 = true;
  std::copy_n(sixteen.begin(), 16, a.bytes.begin());
  return a;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  auto ip = net::IPAddress::parse(text);
  if (!ip) return std::nullopt;
  return fromNet(*ip);
}

std::string IpAddress::text() const { return net::IPAddress::fromBytes(bytes.data(), size()).String(); }

std::optional<IpNetwork> IpNetwork::parse(std::string_view cidr) {
  auto parsed = net::IPNet::parse(cidr);
  if (!parsed) return std::nullopt;
  IpNetwork out;
  out.base_ = fromNet(parsed->base);
  out.prefix_ = parsed->prefix;
  return out;
}

bool IpNetwork::contains(const IpAddress& address) const {
  if (address.v6 != base_.v6) return false;
  // For a /22, bits 0 to 21 must match; bit 21 is mask 0x04 of byte 2. A /0 holds every address of
  // its family.
  for (int bit = 0; bit < prefix_; ++bit) {
    const auto mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
    if ((address.bytes[bit / 8] & mask) != (base_.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

}  // namespace vez::tap
