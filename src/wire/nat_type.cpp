/*
 * Turns a NAT type number into its English or Chinese name through one shared table lookup.
 */
#include "wire/nat_type.hpp"

#include <array>

namespace vez::wire {

namespace {

struct NatNames {
  std::string_view english;
  std::string_view chinese;
};

// Indexed by the NATType value, so rows must stay in enum order: row 4 is FullCone.
constexpr std::array<NatNames, 9> kNames = {{
    {"Test failed", "NAT检测失败"},
    {"Unexpected response from the STUN server", "非预期NAT结果"},
    {"Not behind a NAT", "无NAT绑定"},
    {"UDP is blocked", "UDP被封锁"},
    {"Full cone NAT", "完全锥形"},
    {"Symmetric NAT", "对称型"},
    {"Restricted NAT", "IP限制型"},
    {"Port restricted NAT", "端口限制型"},
    {"Symmetric UDP firewall", "对称型UDP防火墙"},
}};

constexpr NatNames kUnknown{"Unknown", "未知NAT"};

const NatNames& namesOf(NATType type) {
  const auto value = static_cast<std::int32_t>(type);
  // The number is signed, so both ends are checked: -1 and 9 both give kUnknown.
  if (value < 0 || value >= static_cast<std::int32_t>(kNames.size())) return kUnknown;
  return kNames[static_cast<std::size_t>(value)];
}

}  // namespace

std::string_view String(NATType type) { return namesOf(type).english; }
std::string_view StringCn(NATType type) { return namesOf(type).chinese; }

}  // namespace vez::wire
