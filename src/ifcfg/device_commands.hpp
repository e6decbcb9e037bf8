// Commands that configure the virtual device, as argument vectors built from
// parsed values (never through a shell).
#pragma once

#include <string>
#include <vector>

#include "base/command_runner.hpp"
#include "base/result.hpp"
#include "ifcfg/route_commands.hpp"

namespace vez::ifcfg {

// IPv6 needs at least this MTU.
inline constexpr int kMinIPv6Mtu = 1280;

struct DeviceSettings {
  std::string name;   // "utun1", "tap1"
  std::string tapIp;  // "10.8.0.7/24" or "fd00::7/64"
  int mtu = 0;
};

// The MTU the device gets for this address and configured MTU ("fd00::7/64"
// needs at least kMinIPv6Mtu).
int deviceMtu(const std::string& tapIp, int mtu);

// Address, network route, MTU and link-up commands, in the order to run them.
// Linux: ip addr add (the kernel adds the network route), ip link set mtu, up.
// macOS: ifconfig inet/inet6, route add, ifconfig mtu. The error names the
// address text when it does not parse, so nothing malformed reaches a command.
base::Result<std::vector<base::CommandLine>> deviceAddressCommands(HostOs os, const DeviceSettings& settings);
// Sets an Ethernet device's hardware address ("0a:1b:2c:3d:4e:5f").
base::CommandLine deviceMacCommand(HostOs os, const std::string& name, const std::string& mac);

}  // namespace vez::ifcfg
