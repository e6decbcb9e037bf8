/*
 * Turns a free-form route text into installed system routes and answers next-hop questions from
 * the list it keeps. Each match is echoed, checked, passed to the system's route command and
 * stored only once that command succeeds. Lookups then compare masked addresses with the stored
 * networks and do not consult the system.
 */
#include "config/route_list.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <regex>

#include "base/logger.hpp"
#include "net/ip_address.hpp"

namespace vez::config {

namespace {

// The pattern is not anchored, so items are found anywhere in a text and whatever lies between
// them is skipped. It is compiled once, on first use.
const std::regex& itemPattern() {
  static const std::regex kItem(
      R"(((2(5[0-5]{1}|[0-4]\d{1})|[0-1]?\d{1,2})(\.(2(5[0-5]{1}|[0-4]\d{1})|[0-1]?\d{1,2})){3})/(\d+)\s+gw\s+((2(5[0-5]{1}|[0-4]\d{1})|[0-1]?\d{1,2})(\.(2(5[0-5]{1}|[0-4]\d{1})|[0-1]?\d{1,2})){3}))");
  return kItem;
}

// Capture numbers follow the opening parentheses of the pattern: the network takes 1 to 6,
// counting its nested octets. Adding or removing a group there shifts these values.
constexpr std::size_t kNetworkGroup = 1;
constexpr std::size_t kPrefixGroup = 7;
constexpr std::size_t kGatewayGroup = 8;

// Prints the full match and then every capture; one that took no part shows as empty, leaving two
// spaces in a row.
std::string matchLine(const std::smatch& match) {
  std::string line = "[";
  for (std::size_t i = 0; i < match.size(); ++i) {
    if (i > 0) line += ' ';
    line += match[i].str();
  }
  return line + "]";
}

// The pattern admits digits of any length, so overflow and values such as 33 are refused here; 0
// is accepted.
std::optional<int> parsePrefix(const std::string& digits) {
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value > 32) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint32_t> parseIpv4(const std::string& text) {
  auto ip = net::IPAddress::parse(text);
  if (!ip || !ip->isV4()) return std::nullopt;
  return ip->v4Value();
}

base::Status RouterList::initRouterList(const std::string& text, base::CommandRunner& runner,
                                        ifcfg::HostOs os,
                                        const std::function<void(const std::string&)>& print) {
  for (std::sregex_iterator it(text.begin(), text.end(), itemPattern()), end; it != end; ++it) {
    const std::smatch& match = *it;
    if (print) print(matchLine(match));
    const std::string network = match[kNetworkGroup].str() + "/" + match[kPrefixGroup].str();
    const std::string gateway = match[kGatewayGroup].str();
    auto address = parseIpv4(match[kNetworkGroup].str());
    auto prefix = parsePrefix(match[kPrefixGroup].str());
    // A malformed item is logged and skipped, while a failed route command further down ends the
    // whole call.
    if (!address || !prefix) {
      base::logItems("invalid CIDR address:", network);
      continue;
    }
    auto gw = parseIpv4(gateway);
    if (!gw) {
      base::logItems("invalid gateway address:", gateway);
      continue;
    }
    // A full list still accepts a network it already holds, since storing it replaces the entry
    // instead of adding one.
    if (items_.size() >= kMaxItems && !items_.count(network)) {
      base::logItems("route list full, item ignored:", network);
      continue;
    }
    base::CommandLine command = ifcfg::routeAddCommand(os, {*address, *prefix, *gw});
    if (auto status = runner.run(command); !status) {
      base::logf("execute {} error:{}", base::commandText(command), status.message());
      // Routes added by earlier items stay installed and listed; later items are not tried.
      return status;
    }
    std::uint32_t mask = ifcfg::prefixMask(*prefix);
    items_[network] = Entry{routeritem{network, gateway}, *address & mask, mask, *gw};
  }
  return {};
}

std::string RouterList::getNextHop(const std::string& address) const {
  auto ip = parseIpv4(address);
  return ip ? std::string(nextHop(*ip)) : std::string();
}

// The first entry containing the address decides, and no match gives an empty view. The view
// points at text held in the list, so copy it before changing the list, as getNextHop does.
std::string_view RouterList::nextHop(std::uint32_t ipv4) const {
  for (const auto& [key, entry] : items_) {
    if ((ipv4 & entry.mask) == entry.network) return entry.item.Gateway;
  }
  return {};
}

bool RouterList::isGateway(std::uint32_t ipv4) const {
  return std::any_of(items_.begin(), items_.end(),
                     [ipv4](const auto& item) { return item.second.gateway == ipv4; });
}

// Checks the given gateway's own entries, so it can be true even where nextHop names another
// gateway for the address.
bool RouterList::reachedVia(std::uint32_t ipv4, std::uint32_t gateway) const {
  return std::any_of(items_.begin(), items_.end(), [&](const auto& item) {
    return item.second.gateway == gateway && (ipv4 & item.second.mask) == item.second.network;
  });
}

std::vector<ifcfg::Ipv4Route> RouterList::routes() const {
  std::vector<ifcfg::Ipv4Route> out;
  for (const auto& [key, entry] : items_) {
    if (auto gw = parseIpv4(entry.item.Gateway)) {
      out.push_back({entry.network, std::popcount(entry.mask), *gw});
    }
  }
  return out;
}

// Matches the exact "network/prefix" text used as key, not an address inside it; the pointer
// refers to the stored item.
const routeritem* RouterList::find(const std::string& network) const {
  auto it = items_.find(network);
  return it == items_.end() ? nullptr : &it->second.item;
}

}  // namespace vez::config
