// The host's network interfaces on macOS: names, addresses with their
// networks, and hardware addresses (same interface as on Linux).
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

base::Result<std::vector<std::string>> interfaceNames();
base::Result<std::vector<InterfaceAddress>> interfaceAddresses();
std::optional<base::Bytes> GetMacAddr(const std::string& name);

}  // namespace vez::platform
