/*
 * Finds an interface's hardware address in the system's address list, where it appears as a
 * link-level entry.
 */
#include <ifaddrs.h>
#include <net/if_dl.h>

#include <memory>

#include "platform/posix/interfaces.hpp"

namespace vez::platform {

std::optional<base::Bytes> GetMacAddr(const std::string& name) {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return std::nullopt;
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, freeifaddrs);
  for (ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_LINK || name != a->ifa_name) continue;
    auto* dl = reinterpret_cast<const sockaddr_dl*>(a->ifa_addr);
    // LLADDR skips the interface name stored ahead of the address. An entry with no hardware
    // address yields empty bytes, not nullopt.
    const auto* mac = reinterpret_cast<const std::uint8_t*>(LLADDR(dl));
    return base::Bytes(mac, mac + dl->sdl_alen);
  }
  return std::nullopt;
}

}  // namespace vez::platform
