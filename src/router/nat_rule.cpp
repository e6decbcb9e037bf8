/*
 * Compares the address seen at the main port with the node's LAN list and with the address seen at
 * the test port, and picks the NAT type from the two results.
 */
#include "router/nat_rule.hpp"

#include <algorithm>

#include "wire/ip_port_address.hpp"

namespace vez::router {

namespace {

// Stops when the seen address yields no IP, which could otherwise match a LAN entry that yields
// none either.
bool isOwnLanAddress(const wire::IPPortAddress& seen, const std::vector<std::string>& localUrls) {
  const auto seenIp = seen.IP();
  if (!seenIp) return false;
  return std::any_of(localUrls.begin(), localUrls.end(),
                     [&](const std::string& url) { return wire::IPPortAddress(url).IP() == seenIp; });
}

}  // namespace

wire::NATType deriveNatType(const std::string& mainSeen, const std::optional<std::string>& testSeen,
                            const std::vector<std::string>& localUrls) {
  const wire::IPPortAddress seen(mainSeen);
  // Also false when there was no test, so the LAN case below checks testSeen again.
  const bool sameMapping = testSeen && seen.Equal(*testSeen);
  if (isOwnLanAddress(seen, localUrls)) {
    return testSeen && !sameMapping ? wire::NATType::SymmetricUDPFirewall : wire::NATType::NoNAT;
  }
  if (!testSeen) return wire::NATType::Symmetric;
  return sameMapping ? wire::NATType::PortRestricted : wire::NATType::Symmetric;
}

}  // namespace vez::router
