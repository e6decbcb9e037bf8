/*
 * Builds the commands that give a virtual device its address, route, MTU and hardware address,
 * without running them. Address texts are parsed first, and the commands carry the parsed values
 * printed anew.
 */
#include "ifcfg/device_commands.hpp"

#include <algorithm>

#include "net/ip_address.hpp"

namespace vez::ifcfg {

int deviceMtu(const std::string& tapIp, int mtu) {
  // Without a slash, find gives npos and substr keeps the whole text.
  auto ip = net::IPAddress::parse(tapIp.substr(0, tapIp.find('/')));
  // An IPv6 address raises an MTU of 1000 to 1280; an IPv4 address, or a text that does not parse,
  // leaves it at 1000.
  return ip && !ip->isV4() ? std::max(mtu, kMinIPv6Mtu) : mtu;
}

base::Result<std::vector<base::CommandLine>> deviceAddressCommands(HostOs os, const DeviceSettings& s) {
  auto slash = s.tapIp.find('/');
  auto ip = net::IPAddress::parse(s.tapIp.substr(0, slash));
  auto network = net::IPNet::parse(s.tapIp);
  if (!ip || !network) return base::makeError("invalid interface address: " + s.tapIp);
  const std::string address = ip->String();
  const std::string prefix = std::to_string(network->prefix);
  const bool v6 = !ip->isV4();
  const std::string mtu = std::to_string(deviceMtu(s.tapIp, s.mtu));
  std::vector<base::CommandLine> out;
  if (os == HostOs::kLinux) {
    if (v6) {
      out.push_back({"ip", "-6", "addr", "add", address + "/" + prefix, "dev", s.name});
    } else {
      out.push_back({"ip", "addr", "add", address + "/" + prefix, "dev", s.name});
    }
    out.push_back({"ip", "link", "set", "dev", s.name, "mtu", mtu});
    out.push_back({"ip", "link", "set", "dev", s.name, "up"});
    return out;
  }
  if (v6) {
    out.push_back({"ifconfig", s.name, "inet6", address, "prefixlen", prefix, "alias"});
    out.push_back({"route", "add", "-inet6", network->String(), address});
  } else {
    // The address stands twice, as the local and the far end of a point-to-point interface; the
    // route added next covers the rest of the network.
    out.push_back({"ifconfig", s.name, "inet", address + "/" + prefix, address, "up"});
    out.push_back({"route", "-n", "add", network->String(), address});
  }
  out.push_back({"ifconfig", s.name, "mtu", mtu});
  return out;
}

base::CommandLine deviceMacCommand(HostOs os, const std::string& name, const std::string& mac) {
  if (os == HostOs::kLinux) return {"ip", "link", "set", "dev", name, "address", mac};
  return {"ifconfig", name, "ether", mac};
}

}  // namespace vez::ifcfg
