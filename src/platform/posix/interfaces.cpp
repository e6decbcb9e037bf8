/*
 * Copies the C library's interface lists into vectors that own their strings, so nothing returned
 * points into memory the library frees. An interface with several addresses yields one entry for
 * each, and interfaces that are down are included with up set to false.
 */
#include "platform/posix/interfaces.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "net/ip_address.hpp"

namespace vez::platform {

namespace {
int prefixOf(const sockaddr* mask) {
  if (mask == nullptr) return 0;
  const std::uint8_t* bytes = nullptr;
  std::size_t len = 0;
  if (mask->sa_family == AF_INET) {
    bytes = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    len = 4;
  } else if (mask->sa_family == AF_INET6) {
    bytes = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    len = 16;
  }
  int prefix = 0;
  for (std::size_t i = 0; i < len; ++i) prefix += __builtin_popcount(bytes[i]);
  return prefix;
}

// Frees the list on every way out of the function, also when building a string or growing the
// vector throws.
struct IfaddrsHolder {
  ifaddrs* list = nullptr;
  ~IfaddrsHolder() {
    if (list) freeifaddrs(list);
  }
};
}  // namespace

base::Result<std::vector<std::string>> interfaceNames() {
  struct if_nameindex* names = if_nameindex();
  if (names == nullptr) return base::makeError(std::string("route ip+net: ") + std::strerror(errno));
  std::vector<std::string> out;
  // The array has no count; an entry with index 0 and a null name ends it.
  for (auto* p = names; p->if_index != 0 && p->if_name != nullptr; ++p) out.emplace_back(p->if_name);
  if_freenameindex(names);
  return out;
}

base::Result<std::vector<InterfaceAddress>> interfaceAddresses() {
  IfaddrsHolder holder;
  if (getifaddrs(&holder.list) != 0)
    return base::makeError(std::string("route ip+net: ") + std::strerror(errno));
  std::vector<InterfaceAddress> out;
  for (ifaddrs* a = holder.list; a != nullptr; a = a->ifa_next) {
    // The system may list an interface without an address, and both pointers are dereferenced
    // below.
    if (a->ifa_addr == nullptr || a->ifa_netmask == nullptr) continue;
    std::optional<net::IPAddress> ip;
    if (a->ifa_addr->sa_family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      ip = net::IPAddress::fromBytes(reinterpret_cast<const std::uint8_t*>(&in->sin_addr), 4);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      ip = net::IPAddress::fromBytes(reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr), 16);
    }
    // Still empty for families other than IPv4 and IPv6, such as link-layer entries.
    if (!ip) continue;
    out.push_back({a->ifa_name, (a->ifa_flags & IFF_UP) != 0, ip->String(), prefixOf(a->ifa_netmask)});
  }
  return out;
}

}  // namespace vez::platform
