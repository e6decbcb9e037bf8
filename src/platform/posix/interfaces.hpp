// The host's network interfaces: names, addresses with their networks, and
// hardware addresses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::platform {

struct InterfaceAddress {
  std::string interfaceName;
  bool up = false;
  std::string address;  // canonical text
  int prefix = 0;
};

// Every interface name, in the system's order.
base::Result<std::vector<std::string>> interfaceNames();
// Every address that carries a netmask, interface order then address order.
base::Result<std::vector<InterfaceAddress>> interfaceAddresses();
// The hardware address of the interface with exactly that name. Defined per
// system (platform/linux, platform/darwin); the rest is POSIX.
std::optional<base::Bytes> GetMacAddr(const std::string& name);

}  // namespace vez::platform
