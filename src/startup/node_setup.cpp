/*
 * Prepares the node state and decides which addresses it may carry. newNodeState copies the
 * configuration and derives the rest from it; after the router has answered, checkAllocation
 * judges the answer and applyAllocation stores it. Until then vpnip holds the requested address,
 * or stays empty if none was given.
 */
#include "startup/node_setup.hpp"

#include <fmt/format.h>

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
    // Keyed by UDPUrl, so of two entries with the same URL the later one remains.
    s.routers[r.UDPUrl] = std::move(info);
  }
}

// The private IPv4 ranges: 10/8, 172.16/12, 192.168/16.
bool isPrivateV4(const net::IPAddress& ip) {
  if (!ip.isV4()) return false;
  const std::uint32_t a = ip.v4Value();
  // The middle range keeps 12 bits: 0xac1fffff masks to 0xac100000 and passes, 0xac200000 does
  // not.
  return (a & 0xff000000u) == 0x0a000000u || (a & 0xfff00000u) == 0xac100000u ||
         (a & 0xffff0000u) == 0xc0a80000u;
}

// The answer comes from the network: kept short and printable for the log
// and the reason file.
std::string printable(const std::string& text) {
  constexpr std::size_t kMaxShown = 64;
  std::string out = text.substr(0, kMaxShown);
  for (char& c : out) {
    // Works on bytes, so a multi-byte character becomes several question marks. The cast matters
    // where char is signed and bytes from 0x80 up would be negative.
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
  }
  return out;
}

// What is wrong with the answer, as the end of a sentence about it; empty
// when nothing is.
std::string whyNot(const std::string& ip, int mask, const std::string& requested) {
  auto address = net::IPAddress::parse(ip);
  if (!address) return ": not an IP address";
  if (!isPrivateV4(*address)) return ": not a private IPv4 address";
  // Must precede the shift below, which is undefined for a negative count or one of 32 and more.
  if (mask < kMinVirtualPrefix || mask > kMaxVirtualPrefix) {
    return fmt::format(": the prefix length must be {} to {}", kMinVirtualPrefix, kMaxVirtualPrefix);
  }
  // A prefix of 24 gives 0xff, so a last byte of 0 is the network itself and 255 its broadcast
  // address.
  const std::uint32_t hostBits = 0xffffffffu >> mask;
  const std::uint32_t host = address->v4Value() & hostBits;
  if (host == 0) return ": the network's own address, not a host's";
  if (host == hostBits) return ": the network's broadcast address, not a host's";
  // Compares parsed addresses, so two spellings of one address match. A requested text that does
  // not parse sets no condition.
  if (auto wanted = net::IPAddress::parse(requested); wanted && *wanted != *address) {
    return ", not the requested " + wanted->String();
  }
  return {};
}

}  // namespace

base::Status checkAllocation(const std::string& ip, int mask, const std::string& requested) {
  const std::string why = whyNot(ip, mask, requested);
  if (why.empty()) return base::okStatus();
  // The reason brings its own punctuation, as in "/8: the prefix length must be 16 to 30".
  return base::makeError(fmt::format("the router answered the address {}/{}{}", printable(ip), mask, why));
}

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
  // Without a slash, find returns npos and substr yields the whole text.
  if (auto ip = net::IPAddress::parse(tapIp.substr(0, slash))) s.vpnip = ip->String();
  if (slash != std::string::npos) {
    try {
      // std::stoi stops at the first non-digit, so "24x" gives 24; text without a number or too
      // large for int throws and ends as 0.
      s.mask = std::stoi(tapIp.substr(slash + 1));
    } catch (...) {
      s.mask = 0;
    }
  } else {
    // A missing character is found at npos, the largest value: a ':' at 4 and no '.' gives 4 <
    // npos, hence 64. With no ':' the test fails and gives 24.
    s.mask = tapIp.find(':') < tapIp.find('.') ? 64 : 24;
  }
}

std::string applyAllocation(node::NodeState& s, const std::string& ip, int mask) {
  s.mask = mask;
  s.vpnip = net::canonicalIP(ip);
  // Written back so that the configuration shows the allocated address instead of the requested
  // one.
  s.MyConfig.TapIP = s.vpnip + "/" + std::to_string(s.mask);
  return s.MyConfig.TapIP;
}

base::Bytes hardwareAddress(base::FileStore& files, const std::string& path, base::Random& random) {
  // Returned as read, whatever its length; the caller must check for six bytes.
  if (auto saved = files.read(path)) return *saved;
  tap::MacAddress mac = tap::RandomMAC(random);
  // Clears the group bit and sets the local one: 0x55 becomes 0x54, then 0x56.
  mac[0] = static_cast<std::uint8_t>((mac[0] & 0xFE) | 0x02);
  base::Bytes bytes(mac.begin(), mac.end());
  (void)files.write(path, bytes, kMacFileMode);
  // Returned even if the write failed; the next start then finds no file and draws another
  // address.
  return bytes;
}

}  // namespace vez::startup
