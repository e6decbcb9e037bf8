// NAT type numbers: what the STUN test yields, what routers report in pulse
// answers and what peer records carry. The type is open: any 32-bit value can
// arrive from the network and prints as unknown.
#pragma once

#include <cstdint>
#include <string_view>

namespace vez::wire {

enum class NATType : std::int32_t {
  TestFailed = 0,
  UnexpectedResponse = 1,
  NoNAT = 2,
  Blocked = 3,
  FullCone = 4,
  Symmetric = 5,
  Restricted = 6,
  PortRestricted = 7,
  SymmetricUDPFirewall = 8,
};

// Value of the node's own NAT type (MyNatType) before any router reply.
inline constexpr NATType kInitialNatType = NATType::Symmetric;

// English name; "Unknown" for values outside the table.
std::string_view String(NATType type);
// Chinese name; "未知NAT" for values outside the table.
std::string_view StringCn(NATType type);

}  // namespace vez::wire
