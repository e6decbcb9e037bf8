#include "apps/veznet/init_app.hpp"

#include <algorithm>
#include <cstdio>

#include "apps/veznet/host_platform.hpp"
#include "apps/veznet/node_host.hpp"
#include "apps/veznet/parameter_file.hpp"
#include "base/logger.hpp"
#include "config/group.hpp"
#include "config/startup_hints.hpp"
#include "ifcfg/device_commands.hpp"
#include "net/address_utils.hpp"
#include "net/ip_address.hpp"
#include "net/mac_text.hpp"
#include "platform/posix/process_runner.hpp"
#include "platform/posix/system_clock.hpp"
#include "rpc/router_client.hpp"
#include "tap/mac_address.hpp"

namespace vez::veznet {

namespace {

constexpr unsigned kMacFileMode = 0644;

InitResult fail(Invocation& inv, const std::string& reason) {
  inv.writeExitReason(reason);
  return InitResult{std::nullopt, 1};
}

// "utun"/"tap" followed by one more than the highest number in use.
base::Result<std::string> chooseDeviceName(node::DeviceType type) {
  const std::string prefix = type == node::DeviceType::kTun ? "utun" : "tap";
  auto names = platform::interfaceNames();
  if (!names) return base::makeError("Error: " + names.message());
  int highest = 0;
  for (const auto& name : *names) {
    if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size() || name.size() > prefix.size() + 6)
      continue;
    auto rest = name.substr(prefix.size());
    if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    highest = std::max(highest, std::stoi(rest));
  }
  return prefix + std::to_string(highest + 1);
}

// The saved hardware address of this group, or a new one. A new address is
// a unicast, locally administered one: the system refuses a group address on
// an Ethernet device, and a group address would make every peer's frames to
// this node look like multicast.
base::Bytes hardwareAddress(Invocation& inv, const std::string& fullGroup) {
  const std::string path = inv.paths.UnderConfigPath(config::groupFileName(fullGroup, "lastmac.dat"));
  if (auto saved = inv.files.read(path)) return *saved;
  platform::SystemRandom random;
  tap::MacAddress mac = tap::RandomMAC(random);
  mac[0] = static_cast<std::uint8_t>((mac[0] & 0xFE) | 0x02);
  base::Bytes bytes(mac.begin(), mac.end());
  (void)inv.files.write(path, bytes, kMacFileMode);
  return bytes;
}

bool runAll(const std::vector<base::CommandLine>& lines) {
  platform::ProcessRunner runner;
  for (const auto& argv : lines) {
    auto st = runner.run(argv);
    if (!st.ok()) {
      base::logf("execute {} error:{}", base::commandText(argv), st.message());
      return false;
    }
  }
  return true;
}

// Device creation and configuration; false when the node cannot go on.
bool createDevice(Invocation& inv, StartedNode& started) {
  node::NodeState& s = *started.state;
  auto name = chooseDeviceName(started.deviceType);
  if (!name) {
    base::logItems(name.message());
    inv.writeExitReason(name.message());
    return false;
  }
  auto kind =
      started.deviceType == node::DeviceType::kTun ? platform::DeviceKind::kTun : platform::DeviceKind::kTap;
  auto device = platform::TunDevice::open(*name, kind);
  if (!device) {
    base::logf("tap/tun create error: {} \n", device.message());
    base::logItems(config::startupHint(config::StartupFailure::kDevice, device.message()));
    inv.writeExitReason("tap/tun create error: " + device.message());
    return false;
  }
  started.device = std::move(*device);
  auto lines = ifcfg::deviceAddressCommands(kHostOs, {*name, started.TapIP, s.MyConfig.MTU});
  if (!lines) {
    base::logf("execute ifconfig {} error:{}", started.TapIP, lines.message());
    inv.writeExitReason(lines.message());
    return false;
  }
  base::Bytes mac = hardwareAddress(inv, s.MyConfig.Groupstr);
  std::copy_n(mac.begin(), std::min<std::size_t>(mac.size(), 6), s.ownMac.begin());
  s.hasMac = mac.size() >= 6;
  if (started.deviceType == node::DeviceType::kTap) {
    // The hardware address is set while the link is still down.
    // An empty saved address makes this command fail, which ends the node.
    lines->insert(lines->begin(),
                  ifcfg::deviceMacCommand(kHostOs, *name, s.hasMac ? net::macText(s.ownMac) : ""));
  }
  if (!runAll(*lines)) {
    base::logItems(config::startupHint(config::StartupFailure::kDevice, "device configuration failed"));
    inv.writeExitReason("device configuration failed");
    return false;
  }
  if (started.deviceType == node::DeviceType::kTap) {
    if (auto actual = platform::GetMacAddr(*name); actual && actual->size() == 6) {
      std::copy_n(actual->begin(), 6, s.ownMac.begin());
    }
  }
  return true;
}

InitResult InitTapIP(Invocation& inv, StartedNode started) {
  node::NodeState& s = *started.state;
  const auto& first = s.MyConfig.Routeservers.front();
  rpc::AddressRequest request{VPNIPString(s), s.mask, s.group, 0, s.ProgramID, s.ProgramType};
  auto answer = rpc::GetIPAddress(first.UDPUrl, request);
  if (!answer) {
    base::logItems("InitTapIP ", VPNIPString(s), answer.message());
    base::logItems(
        config::startupHint(config::StartupFailure::kAddressAllocation, answer.message(), first.UDPUrl));
    return fail(inv, answer.message());
  }
  s.mask = answer->Mask;
  s.vpnip = net::canonicalIP(answer->IP);
  started.TapIP = s.vpnip + "/" + std::to_string(s.mask);
  s.MyConfig.TapIP = started.TapIP;
  if (!createDevice(inv, started)) return InitResult{std::nullopt, 1};
  std::vector<base::CommandLine> routes;
  for (const auto& route : s.routerlist.routes()) routes.push_back(ifcfg::routeAddCommand(kHostOs, route));
  if (!runAll(routes)) return fail(inv, "route list: a route command failed");
  base::logItems("Virtual IP: ", started.TapIP);
  auto local = GetLocalIP(4, {s.vpnip});
  std::string list;
  for (const auto& ip : local) list += (list.empty() ? "" : " ") + ip;
  base::logItems("Local IP:", "[" + list + "]");
  (void)inv.files.write(inv.paths.UnderConfigPath(config::groupFileName(s.OriginGroupStr, ".ip")),
                        base::asBytes(started.TapIP + "\n"), config::kSharedFileMode);
  return InitResult{std::move(started), 0};
}

void fillRouters(node::NodeState& s, base::WallTime now) {
  for (const auto& r : s.MyConfig.Routeservers) {
    wire::Routerinfo info;
    info.UpdateTime = now;
    info.Publickeystring = r.Publickey;
    info.UDPUrl = r.UDPUrl;
    info.TestPort = r.TestPort;
    info.Publickey = base::toBytes(r.Publickey);
    base::debugItems("router public key:", r.Publickey);
    s.routers[r.UDPUrl] = std::move(info);
  }
}

// vpnip and mask from the requested "address/prefix".
void requestedAddress(node::NodeState& s) {
  const std::string& tapIp = s.MyConfig.TapIP;
  if (tapIp.empty()) return;
  auto slash = tapIp.find('/');
  if (auto ip = net::IPAddress::parse(tapIp.substr(0, slash))) s.vpnip = ip->String();
  if (slash != std::string::npos) {
    try {
      s.mask = std::stoi(tapIp.substr(slash + 1));
    } catch (...) {
      s.mask = 0;
    }
  } else {
    s.mask = tapIp.find(':') < tapIp.find('.') ? 64 : 24;
  }
}

}  // namespace

std::string VPNIPString(const node::NodeState& state) {
  return state.vpnip.empty() ? "<nil>" : net::canonicalIP(state.vpnip);
}

InitResult InitApp(Invocation& inv, config::PreparedNode& prepared) {
  StartedNode started;
  started.state = std::make_unique<node::NodeState>(*prepared.config);
  node::NodeState& s = *started.state;
  s.OriginGroupStr = prepared.OriginGroupStr;
  s.ProgramID = prepared.ProgramID;
  s.ProgramType = prepared.ProgramType;
  s.routerlist = std::move(prepared.routerlist);
  started.deviceType =
      prepared.switches.deviceType == "tun" ? node::DeviceType::kTun : node::DeviceType::kTap;
  started.infoApi = prepared.switches.enableInfoAPI;
  (void)inv.files.remove(inv.paths.UnderConfigPath(config::groupFileName(s.OriginGroupStr, "-pulse.dat")));

  auto iniFile = parameterFile(inv);
  if (auto ini = iniFile.ReadIni("")) base::logItems("Config Server: ", ini->URL());
  s.configServerAddress = iniFile.CurrentConfigURL();
  for (std::size_t i = 0; i < s.MyConfig.Routeservers.size(); ++i) {
    base::logf("Router Server {}: {}\n", i, s.MyConfig.Routeservers[i].UDPUrl);
  }
  s.act.InitPort(s.MyConfig.TCPInPorts, s.MyConfig.TCPOutPorts, s.MyConfig.UDPInPorts,
                 s.MyConfig.UDPOutPorts);
  s.group = config::groupIdentifier(s.MyConfig.Groupstr);
  requestedAddress(s);
  fillRouters(s, platform::SystemClock().wallNow());
  auto keys = keys::NodeKeys::InitMykey(inv.files, inv.paths.HashConfigPath());
  if (!keys) return fail(inv, keys.message());
  s.selfPublicKey = keys->selfpublickey();
  s.selfPrivateKey = keys->selfprivatekey();
  started.keys.emplace(std::move(*keys));
  s.sendkey.Clear();
  if (s.MyConfig.Routeservers.empty()) {
    const std::string reason = "no router server in the configuration: cannot allocate a virtual address";
    base::logItems("InitTapIP ", VPNIPString(s), reason);
    return fail(inv, reason);
  }
  return InitTapIP(inv, std::move(started));
}

}  // namespace vez::veznet
