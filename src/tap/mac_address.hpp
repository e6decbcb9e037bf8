// Hardware addresses of the virtual network.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/random.hpp"
#include "net/ip_address.hpp"

namespace vez::tap {

using MacAddress = std::array<std::uint8_t, 6>;

// Hashes the six bytes as one number, so tables keyed by a hardware address
// need no text.
struct MacAddressHash {
  std::size_t operator()(const MacAddress& mac) const {
    std::uint64_t n = 0;
    for (std::uint8_t b : mac) n = (n << 8) | b;
    return std::hash<std::uint64_t>{}(n);
  }
};

// Six bytes each drawn uniformly from 0 to 254 (never 0xFF); no bit of the
// first byte is adjusted, so the group bit may be set.
MacAddress RandomMAC(base::Random& random);

// What framing and the responder need of the device: the hardware address of
// a peer by its address (the device's IPToMac table; a value, since framing
// asks once per packet) and a fresh random address for addresses nobody has
// claimed yet.
struct MacSource {
  std::function<std::optional<MacAddress>(const net::IPAddress& ip)> known;
  std::function<MacAddress()> fresh;
};

}  // namespace vez::tap
