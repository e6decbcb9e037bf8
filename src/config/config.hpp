// The node configuration record and its YAML form. Field names are the
// record's own; the YAML keys (exact, case-sensitive) are listed in config.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::config {

// A router server as listed under "route_server". Start-up turns each into
// the live router record (time stamp, key bytes).
struct Routerinfo {
  std::string Publickey;
  std::string UDPUrl;  // host:port
  int TestPort = 0;
};

// Used when the document has no "mtu" (a device with MTU 0 cannot be set up),
// and written into the servers' default document. Chosen so that a full frame
// travels in one datagram even under a per-peer random key: 14 Ethernet + 20
// (IPv4) or 40 (IPv6) header bytes + the padded rest, plus a 210-byte
// Cipherkey and 36 envelope bytes, stays within one 1,448-byte slice. With
// 1,420 every full frame took two datagrams; one TCP stream measured about a
// third faster with this value.
inline constexpr int kDefaultMtu = 1168;

struct Config {
  bool Debug = false;
  std::vector<Routerinfo> Routeservers;
  int MTU = kDefaultMtu;
  std::string TapIP;
  std::string Groupstr;
  std::string SymmetricKey;  // after preparation: 32 raw bytes
  bool UseAsymmetricKey = false;
  std::int64_t Aclevel = 0;
  int Threadsnum = 0;
  bool SymmetricNAT = false;
  std::string LocalIP;
  std::string TCPInPorts;
  std::string UDPInPorts;
  std::string TCPOutPorts;
  std::string UDPOutPorts;
  bool HideMe = false;
  // "stun_server": STUN servers (host:port) of the public-address watcher,
  // a list or one text; none by default.
  std::vector<std::string> StunServers;
};

// What a decode produced: every field that could be read, plus the first
// error when some could not (a syntax error leaves the record empty).
struct DecodedConfig {
  Config config;
  std::optional<std::string> error;
};

DecodedConfig decodeConfig(base::ByteView yaml);

}  // namespace vez::config
