/*
 * Answers questions about address texts by parsing them into IPNet and IPAddress values, then
 * comparing or printing those. A bad network text gives false or empty results, while a bad
 * address in a list is passed over and the rest are still tried.
 */
#include "net/address_utils.hpp"

#include "base/logger.hpp"
#include "net/ip_address.hpp"

namespace vez::net {

bool IPNetContains(const std::string& cidr, const std::vector<std::string>& addresses) {
  auto net = IPNet::parse(cidr);
  if (!net) return false;
  for (const auto& text : addresses) {
    auto ip = IPAddress::parse(text);
    if (ip && net->contains(*ip)) return true;
  }
  return false;
}

bool IsBelong(const std::string& address, const std::string& cidr) { return IPNetContains(cidr, {address}); }

std::string GetIPNet(const std::string& cidr) {
  auto net = IPNet::parse(cidr);
  if (!net) {
    base::logItems(net.message());
    return {};
  }
  return net->base.String() + cidr.substr(cidr.find('/'));
}

std::pair<std::string, std::string> GetMask(const std::string& cidr) {
  auto net = IPNet::parse(cidr);
  if (!net) {
    base::logItems(net.message());
    return {};
  }
  return {net->base.String(), net->maskText()};
}

std::string canonicalIP(const std::string& text) {
  auto ip = IPAddress::parse(text);
  return ip ? ip->String() : "<nil>";
}

}  // namespace vez::net
