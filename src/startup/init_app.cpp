/*
 * Brings a node up in one pass: InitApp builds the state and the keys and hands them to InitTapIP,
 * which gets an address from the first router, checks it, configures the device and adds the
 * routes. A StartedNode travels through these steps and reaches the caller only if all of them
 * succeed. On failure the reason goes to the exit-reason file and the status is 1. The address
 * check must precede applyAllocation, which overwrites the requested address the check compares
 * with.
 */
#include "startup/init_app.hpp"

#include <algorithm>

#include "base/logger.hpp"
#include "config/group.hpp"
#include "config/startup_hints.hpp"
#include "ifcfg/device_commands.hpp"
#include "net/address_utils.hpp"
#include "net/mac_text.hpp"
#include "startup/node_setup.hpp"

namespace vez::startup {

namespace {

// The longest unit number looked at in an interface name ("utun123456").
constexpr std::size_t kMaxUnitDigits = 6;

// The write's own result is ignored: start-up is ending already, and the status still reports the
// failure.
void writeExitReason(Seams& seams, const std::string& reason) {
  (void)seams.files.write(seams.paths.UnderCurrentPath(config::kExitReasonFile), base::asBytes(reason),
                          config::kSharedFileMode);
}

// Does not log, so a caller that wants the reason in the log writes it there first.
InitResult fail(Seams& seams, const std::string& reason) {
  writeExitReason(seams, reason);
  return InitResult{std::nullopt, 1};
}

// "utun"/"tap" followed by one more than the highest number in use.
base::Result<std::string> chooseDeviceName(DeviceFactory& devices, node::DeviceType type) {
  const std::string prefix = type == node::DeviceType::kTun ? "utun" : "tap";
  auto names = devices.interfaceNames();
  if (!names) return base::makeError("Error: " + names.message());
  // With no matching interface the name ends in 1; "utun0" and "utun3" give "utun4".
  int highest = 0;
  for (const auto& name : *names) {
    // Skips other prefixes, a bare "utun" and long numbers. Six digits reach 999999 at most, which
    // std::stoi and the increment below can hold.
    if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size() ||
        name.size() > prefix.size() + kMaxUnitDigits)
      continue;
    auto rest = name.substr(prefix.size());
    // std::stoi would throw on "x1" and read "3-old" as 3, so anything but plain digits is skipped
    // first.
    if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    highest = std::max(highest, std::stoi(rest));
  }
  return prefix + std::to_string(highest + 1);
}

// Runs the commands in order and stops at the first failure; the effects of earlier commands stay.
// An empty list succeeds.
bool runAll(base::CommandRunner& runner, const std::vector<base::CommandLine>& lines) {
  for (const auto& argv : lines) {
    auto st = runner.run(argv);
    if (!st.ok()) {
      base::logf("execute {} error:{}", base::commandText(argv), st.message());
      return false;
    }
  }
  return true;
}

// The hardware address kept for the group becomes the node's own.
void takeHardwareAddress(Seams& seams, node::NodeState& s) {
  const base::Bytes mac = hardwareAddress(
      seams.files, seams.paths.UnderConfigPath(config::groupFileName(s.MyConfig.Groupstr, "lastmac.dat")),
      seams.random);
  // A saved file comes back with whatever length it has, so the copy is bounded by both the data
  // and the six bytes of an address.
  std::copy_n(mac.begin(), std::min<std::size_t>(mac.size(), 6), s.ownMac.begin());
  // A file shorter than six bytes leaves hasMac false, which createDevice turns into an empty
  // address text.
  s.hasMac = mac.size() >= 6;
}

// Device creation and configuration; false when the node cannot go on.
bool createDevice(Seams& seams, StartedNode& started) {
  node::NodeState& s = *started.state;
  auto name = chooseDeviceName(seams.devices, started.deviceType);
  if (!name) {
    base::logItems(name.message());
    writeExitReason(seams, name.message());
    return false;
  }
  if (auto opened = seams.devices.open(*name, started.deviceType); !opened.ok()) {
    base::logf("tap/tun create error: {} \n", opened.message());
    base::logItems(config::startupHint(config::StartupFailure::kDevice, opened.message()));
    writeExitReason(seams, "tap/tun create error: " + opened.message());
    return false;
  }
  // Recorded once the device is open, so deviceName does not name a device that was never created.
  started.deviceName = *name;
  auto lines = ifcfg::deviceAddressCommands(seams.os, {*name, started.TapIP, s.MyConfig.MTU});
  if (!lines) {
    base::logf("execute ifconfig {} error:{}", started.TapIP, lines.message());
    writeExitReason(seams, lines.message());
    return false;
  }
  // Must come before the TAP branch, which reads ownMac and hasMac to build its command.
  takeHardwareAddress(seams, s);
  if (started.deviceType == node::DeviceType::kTap) {
    // The hardware address is set while the link is still down.
    // An empty saved address makes this command fail, which ends the node.
    lines->insert(lines->begin(),
                  ifcfg::deviceMacCommand(seams.os, *name, s.hasMac ? net::macText(s.ownMac) : ""));
  }
  if (!runAll(seams.runner, *lines)) {
    base::logItems(config::startupHint(config::StartupFailure::kDevice, "device configuration failed"));
    writeExitReason(seams, "device configuration failed");
    return false;
  }
  if (started.deviceType == node::DeviceType::kTap) {
    // What the system reports replaces the saved address, so that ownMac agrees with the device.
    // Without a six-byte report the saved one stays.
    if (auto actual = seams.devices.hardwareAddress(*name); actual && actual->size() == 6) {
      std::copy_n(actual->begin(), 6, s.ownMac.begin());
    }
  }
  return true;
}

// Needs at least one configured router, which InitApp checks. Takes started by value and moves it
// into the result on success.
InitResult InitTapIP(Seams& seams, StartedNode started) {
  // The state lives on the heap behind started.state, so this reference does not depend on where
  // started itself is.
  node::NodeState& s = *started.state;
  const auto& first = s.MyConfig.Routeservers.front();
  // Without a requested address the request carries the text "<nil>".
  AddressRequest request{VPNIPString(s), s.mask, s.group, 0, s.ProgramID, s.ProgramType};
  auto answer = seams.allocator.GetIPAddress(first.UDPUrl, request);
  if (!answer) {
    base::logItems("InitTapIP ", VPNIPString(s), answer.message());
    base::logItems(
        config::startupHint(config::StartupFailure::kAddressAllocation, answer.message(), first.UDPUrl));
    return fail(seams, answer.message());
  }
  // The answer becomes the device's address and routes: a router (or what
  // answers in its place) must not be able to route public traffic into the
  // tunnel or move the node to another address than the one it asked for.
  if (auto st = checkAllocation(answer->IP, answer->Mask, s.vpnip); !st) {
    base::logItems("InitTapIP ", VPNIPString(s), st.message());
    return fail(seams, st.message());
  }
  // From here on vpnip and mask are the allocated ones, and TapIP is the "address/prefix" text
  // used for the device and the address file.
  started.TapIP = applyAllocation(s, answer->IP, answer->Mask);
  // createDevice has already written its reason; calling fail here would replace it.
  if (!createDevice(seams, started)) return InitResult{std::nullopt, 1};
  std::vector<base::CommandLine> routes;
  for (const auto& route : s.routerlist.routes()) routes.push_back(ifcfg::routeAddCommand(seams.os, route));
  // runAll has logged the command that failed, so the reason file gets just a summary.
  if (!runAll(seams.runner, routes)) return fail(seams, "route list: a route command failed");
  base::logItems("Virtual IP: ", started.TapIP);
  // The node's own virtual address is excluded, since the device is already up and would otherwise
  // be listed as local.
  auto local = seams.devices.hostAddresses(4, {s.vpnip});
  std::string list;
  for (const auto& ip : local) list += (list.empty() ? "" : " ") + ip;
  base::logItems("Local IP:", "[" + list + "]");
  (void)seams.files.write(seams.paths.UnderConfigPath(config::groupFileName(s.OriginGroupStr, ".ip")),
                          base::asBytes(started.TapIP + "\n"), config::kSharedFileMode);
  return InitResult{std::move(started), 0};
}

}  // namespace

std::string VPNIPString(const node::NodeState& state) {
  return state.vpnip.empty() ? "<nil>" : net::canonicalIP(state.vpnip);
}

InitResult InitApp(Seams& seams, config::PreparedNode& prepared, inifile::IniFile& parameters) {
  StartedNode started;
  // Anything other than "tun" selects a TAP device.
  started.deviceType =
      prepared.switches.deviceType == "tun" ? node::DeviceType::kTun : node::DeviceType::kTap;
  started.infoApi = prepared.switches.enableInfoAPI;
  (void)seams.files.remove(
      seams.paths.UnderConfigPath(config::groupFileName(prepared.OriginGroupStr, "-pulse.dat")));

  // Serves the log alone: if the parameter file cannot be read, this line is left out and start-up
  // goes on.
  if (auto ini = parameters.ReadIni("")) base::logItems("Config Server: ", ini->URL());
  const auto& routers = prepared.config->Routeservers;
  for (std::size_t i = 0; i < routers.size(); ++i) base::logf("Router Server {}: {}\n", i, routers[i].UDPUrl);
  // Takes the route list out of prepared, so prepared cannot be used for a second start.
  started.state = newNodeState(prepared, parameters.CurrentConfigURL(), seams.clock.wallNow());
  node::NodeState& s = *started.state;
  auto keys = keys::NodeKeys::InitMykey(seams.files, seams.paths.HashConfigPath());
  if (!keys) return fail(seams, keys.message());
  s.selfPublicKey = keys->selfpublickey();
  s.selfPrivateKey = keys->selfprivatekey();
  // The key texts are copied into the state above, before keys is moved from.
  started.keys.emplace(std::move(*keys));
  s.sendkey.Clear();
  // InitTapIP takes the front of this list, which is undefined for an empty one.
  if (s.MyConfig.Routeservers.empty()) {
    const std::string reason = "no router server in the configuration: cannot allocate a virtual address";
    base::logItems("InitTapIP ", VPNIPString(s), reason);
    return fail(seams, reason);
  }
  return InitTapIP(seams, std::move(started));
}

}  // namespace vez::startup
