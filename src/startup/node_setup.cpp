#include "startup/node_setup.hpp"

#include "base/logger.hpp"
#include "config/group.hpp"
#include "net/address_utils.hpp"
#include "net/ip_address.hpp"
#include "tap/mac_address.hpp"

namespace vez::startup {

namespace {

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

}  // namespace

std::unique_ptr<node::NodeState> newNodeState(config::PreparedNode& prepared, std::string configServerAddress,
                                              base::WallTime now) {
  auto state = std::make_unique<node::NodeState>(*prepared.config);
  node::NodeState& s = *state;
  s.OriginGroupStr = prepared.OriginGroupStr;
  s.ProgramID = prepared.ProgramID;
  s.ProgramType = prepared.ProgramType;
  s.routerlist = std::move(prepared.routerlist);
  s.configServerAddress = std::move(configServerAddress);
  s.act.InitPort(s.MyConfig.TCPInPorts, s.MyConfig.TCPOutPorts, s.MyConfig.UDPInPorts,
                 s.MyConfig.UDPOutPorts);
  s.group = config::groupIdentifier(s.MyConfig.Groupstr);
  requestedAddress(s);
  fillRouters(s, now);
  return state;
}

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

std::string applyAllocation(node::NodeState& s, const std::string& ip, int mask) {
  s.mask = mask;
  s.vpnip = net::canonicalIP(ip);
  s.MyConfig.TapIP = s.vpnip + "/" + std::to_string(s.mask);
  return s.MyConfig.TapIP;
}

base::Bytes hardwareAddress(base::FileStore& files, const std::string& path, base::Random& random) {
  if (auto saved = files.read(path)) return *saved;
  tap::MacAddress mac = tap::RandomMAC(random);
  mac[0] = static_cast<std::uint8_t>((mac[0] & 0xFE) | 0x02);
  base::Bytes bytes(mac.begin(), mac.end());
  (void)files.write(path, bytes, kMacFileMode);
  return bytes;
}

}  // namespace vez::startup
