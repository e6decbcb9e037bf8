#include "nat/scan_targets.hpp"

#include <algorithm>
#include <set>

#include "wire/ip_port_address.hpp"

namespace vez::nat {

const char* listName(ScanClass c) {
  static const char* const kNames[] = {"握手IP：", "精确IP：", "可能IP："};
  return kNames[static_cast<int>(c)];
}

const char* scanName(ScanClass c) {
  static const char* const kNames[] = {"握手ip", "精确IP", "可能IP"};
  return kNames[static_cast<int>(c)];
}

bool isScanTarget(const net::IPAddress& ip) {
  if (ip.isV4()) {
    const std::uint8_t first = ip.data()[0];
    return first != 0 && first != 127 && first < 224;
  }
  return !ip.isUnspecified() && !ip.isLoopback() && !ip.isMulticast();
}

std::optional<HandshakeAddress> parseHandshake(const std::string& udpUrl) {
  auto parsed = wire::IPPortAddress(udpUrl).ToIPPort();
  if (!parsed || !parsed->ip || parsed->port < 1 || parsed->port > 65535) return std::nullopt;
  return HandshakeAddress{parsed->ip->String(), static_cast<std::uint16_t>(parsed->port)};
}

namespace {

class PhaseFilter {
 public:
  explicit PhaseFilter(const std::vector<std::string>& own) {
    for (const auto& text : own) {
      if (auto ip = net::IPAddress::parse(text)) seen_.insert(ip->String());
    }
  }
  void add(const std::string& text, std::vector<std::string>& phase) {
    auto ip = net::IPAddress::parse(text);
    if (!ip || !isScanTarget(*ip) || phase.size() >= kMaxTargetsPerPhase) return;
    if (seen_.insert(ip->String()).second) phase.push_back(ip->String());
  }

 private:
  std::set<std::string> seen_;  // own addresses and targets already planned
};

std::string hostOf(const std::string& address) {
  if (auto ip = wire::IPPortAddress(address).IP()) return ip->String();
  return address.substr(0, address.rfind(':'));
}

}  // namespace

ScanPhases planPhases(const std::string& handshakeIP, const CompanionIPs& companions,
                      const std::string& stunHost, const std::vector<std::string>& ownAddresses) {
  ScanPhases phases;
  PhaseFilter filter(ownAddresses);
  filter.add(handshakeIP, phases[0]);
  const std::size_t precise =
      std::min(companions.IPs.size(), static_cast<std::size_t>(std::max(0, companions.PreciseNum)));
  for (std::size_t i = 0; i < precise; ++i) filter.add(companions.IPs[i], phases[1]);
  if (!stunHost.empty()) {
    const std::string stunIP = hostOf(stunHost);
    if (std::find(companions.IPs.begin(), companions.IPs.end(), stunIP) == companions.IPs.end()) {
      filter.add(stunIP, phases[1]);
    }
  }
  for (std::size_t i = precise; i < companions.IPs.size(); ++i) filter.add(companions.IPs[i], phases[2]);
  return phases;
}

}  // namespace vez::nat
