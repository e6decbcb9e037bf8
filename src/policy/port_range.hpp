// One item of a port list: a single port or an inclusive range.
#pragma once

#include <cstdint>

namespace vez::policy {

// Bounds are kept as parsed, above 65535 included: a single such port
// matches nothing, a range reaching past it covers everything from MinPort.
struct PortRange {
  std::uint64_t MinPort = 0;
  std::uint64_t MaxPort = 0;

  bool matches(std::uint64_t port) const { return MinPort <= port && port <= MaxPort; }
  friend bool operator==(const PortRange&, const PortRange&) = default;
};

}  // namespace vez::policy
