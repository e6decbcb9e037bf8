/*
 * Draws a random hardware address byte by byte from the passed generator.
 */
#include "tap/mac_address.hpp"

namespace vez::tap {

MacAddress RandomMAC(base::Random& random) {
  MacAddress mac{};
  for (auto& b : mac) b = static_cast<std::uint8_t>(random.between(0, 254));
  return mac;
}

}  // namespace vez::tap
