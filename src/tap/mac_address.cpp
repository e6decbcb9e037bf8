#include "tap/mac_address.hpp"

#include <fmt/format.h>

namespace vez::tap {

std::string macText(const MacAddress& m) {
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", m[0], m[1], m[2], m[3], m[4], m[5]);
}

MacAddress RandomMAC(base::Random& random) {
  MacAddress mac{};
  for (auto& b : mac) b = static_cast<std::uint8_t>(random.between(0, 254));
  return mac;
}

}  // namespace vez::tap
