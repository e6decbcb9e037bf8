// Hardware addresses of the virtual network.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/random.hpp"

namespace vez::tap {

using MacAddress = std::array<std::uint8_t, 6>;

// Six bytes each drawn uniformly from 0 to 254 (never 0xFF); no bit of the
// first byte is adjusted, so the group bit may be set.
MacAddress RandomMAC(base::Random& random);

// What framing and the responder need of the device: the hardware address of
// a peer by its address text (the device's IPToMac table) and a fresh random
// address for addresses nobody has claimed yet.
struct MacSource {
  std::function<std::optional<MacAddress>(const std::string& ipText)> known;
  std::function<MacAddress()> fresh;
};

}  // namespace vez::tap
