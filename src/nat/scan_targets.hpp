// Which IPs a port scan probes, in which phase. The candidates come from the
// peer's record and from the configuration server, both outside input, so
// every one is checked before a probe is sent to it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/ip_address.hpp"

namespace vez::nat {

// At most this many targets per phase: each target multiplies the probes of
// every port, and a list from the server is not ours to trust.
inline constexpr std::size_t kMaxTargetsPerPhase = 32;

// The configuration server's companions of an IP, the precise ones first.
struct CompanionIPs {
  std::vector<std::string> IPs;
  int PreciseNum = 0;
};

// The three phases of a scan.
enum class ScanClass { kHandshake = 0, kPrecise = 1, kPossible = 2 };
inline constexpr std::size_t kScanClasses = 3;
// Log names: in the list print ("握手IP：") and in the scan lines ("握手ip").
const char* listName(ScanClass c);
const char* scanName(ScanClass c);

using ScanPhases = std::array<std::vector<std::string>, kScanClasses>;

// False for addresses no probe may go to: 0.0.0.0/8, 127.0.0.0/8,
// 224.0.0.0/4 and 240.0.0.0/4 (IPv6: unspecified, loopback, multicast).
// Private and special-use ranges stay allowed: test networks and carrier-grade
// NATs use them.
bool isScanTarget(const net::IPAddress& ip);

// The peer's public address as "ip:port" with a real port; none when the text
// does not parse (no scan then).
struct HandshakeAddress {
  std::string ip;  // canonical text
  std::uint16_t port = 0;
};
std::optional<HandshakeAddress> parseHandshake(const std::string& udpUrl);

// Phase lists: the handshake IP; the first PreciseNum companions plus the IP
// of stunHost (when set and not among the list); the rest. Targets that fail
// isScanTarget, equal one of ownAddresses or came earlier are dropped; each
// phase keeps at most kMaxTargetsPerPhase. A negative PreciseNum counts as 0.
ScanPhases planPhases(const std::string& handshakeIP, const CompanionIPs& companions,
                      const std::string& stunHost, const std::vector<std::string>& ownAddresses);

}  // namespace vez::nat
