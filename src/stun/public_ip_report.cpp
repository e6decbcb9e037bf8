/*
 * Compares the two addresses after parsing them, not as texts, so two spellings of the same IP
 * count as equal and give no report.
 */
#include "stun/public_ip_report.hpp"

#include "net/ip_address.hpp"
#include "wire/ip_port_address.hpp"

namespace vez::stun {

std::optional<std::pair<std::string, std::string>> publicIPReport(std::string_view found,
                                                                  std::string_view externalAddr) {
  const auto ip = net::IPAddress::parse(found);
  if (!ip || !ip->isGlobalUnicast()) return std::nullopt;
  if (externalAddr.empty()) return std::nullopt;
  const auto external = wire::IPPortAddress(externalAddr).IP();
  // An external text without a readable IP also ends here.
  if (!external || *external == *ip) return std::nullopt;
  return std::make_pair(ip->String(), external->String());
}

}  // namespace vez::stun
