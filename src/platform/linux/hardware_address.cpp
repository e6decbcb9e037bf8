/*
 * Looks up the link-layer address of a named network interface in the system's interface list.
 */
#include <ifaddrs.h>
#include <netpacket/packet.h>

#include <memory>

#include "platform/posix/interfaces.hpp"

namespace vez::platform {

std::optional<base::Bytes> GetMacAddr(const std::string& name) {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return std::nullopt;
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, freeifaddrs);
  for (ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
    // An interface is listed once per address family and may have no address; only the AF_PACKET
    // entry carries the hardware address.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET || name != a->ifa_name) continue;
    auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    return base::Bytes(ll->sll_addr, ll->sll_addr + ll->sll_halen);
  }
  return std::nullopt;
}

}  // namespace vez::platform
