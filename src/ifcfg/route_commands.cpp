/*
 * Turns host-order IPv4 numbers into dotted texts and masks, and builds the route command of the
 * chosen system from them.
 */
#include "ifcfg/route_commands.hpp"

#include <algorithm>

namespace vez::ifcfg {

std::string ipv4Text(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

std::uint32_t prefixMask(int prefixLength) {
  int len = std::clamp(prefixLength, 0, 32);
  // Length 0 is answered apart because shifting a 32-bit value by 32 is undefined. Length 24
  // shifts by 8 and gives 0xffffff00.
  return len == 0 ? 0u : ~std::uint32_t{0} << (32 - len);
}

base::CommandLine routeAddCommand(HostOs os, const Ipv4Route& route) {
  const std::uint32_t mask = prefixMask(route.prefixLength);
  const std::string base = ipv4Text(route.network & mask);
  const std::string gateway = ipv4Text(route.gateway);
  if (os == HostOs::kMacos) {
    return {"route", "-n", "add", "-net", base, "-netmask", ipv4Text(mask), gateway};
  }
  const int len = std::clamp(route.prefixLength, 0, 32);
  return {"ip", "route", "replace", base + "/" + std::to_string(len), "via", gateway};
}

}  // namespace vez::ifcfg
