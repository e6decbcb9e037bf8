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
#include "startup/node_setup.hpp"
#include "tap/mac_address.hpp"

namespace vez::veznet {

namespace {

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
  platform::SystemRandom random;
  const base::Bytes mac = startup::hardwareAddress(
      inv.files, inv.paths.UnderConfigPath(config::groupFileName(s.MyConfig.Groupstr, "lastmac.dat")),
      random);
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
  started.TapIP = startup::applyAllocation(s, answer->IP, answer->Mask);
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

}  // namespace

std::string VPNIPString(const node::NodeState& state) {
  return state.vpnip.empty() ? "<nil>" : net::canonicalIP(state.vpnip);
}

InitResult InitApp(Invocation& inv, config::PreparedNode& prepared) {
  StartedNode started;
  started.deviceType =
      prepared.switches.deviceType == "tun" ? node::DeviceType::kTun : node::DeviceType::kTap;
  started.infoApi = prepared.switches.enableInfoAPI;
  (void)inv.files.remove(
      inv.paths.UnderConfigPath(config::groupFileName(prepared.OriginGroupStr, "-pulse.dat")));

  auto iniFile = parameterFile(inv);
  if (auto ini = iniFile.ReadIni("")) base::logItems("Config Server: ", ini->URL());
  const auto& routers = prepared.config->Routeservers;
  for (std::size_t i = 0; i < routers.size(); ++i) base::logf("Router Server {}: {}\n", i, routers[i].UDPUrl);
  started.state =
      startup::newNodeState(prepared, iniFile.CurrentConfigURL(), platform::SystemClock().wallNow());
  node::NodeState& s = *started.state;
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
