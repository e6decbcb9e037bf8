// The route list ("-rl" / NAT_ROUTER_LIST): networks reached through another
// node of the virtual network, e.g. "192.168.50.0/24 gw 10.8.0.2". Installing
// an item adds a system route; forwarding asks getNextHop for a gateway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_runner.hpp"
#include "base/result.hpp"
#include "ifcfg/route_commands.hpp"

namespace vez::config {

struct routeritem {
  std::string IPSec;    // network in CIDR form, as written
  std::string Gateway;  // virtual address of the forwarding node
};

// Strict dotted quad (no leading zeros), host byte order.
std::optional<std::uint32_t> parseIpv4(const std::string& text);

class RouterList {
 public:
  // The list comes from an option, but a table is bounded all the same.
  static constexpr std::size_t kMaxItems = 1024;

  // Items later in the text replace earlier ones with the same network text.
  // A route command that fails is logged ("execute <cmd> error:<err>") and
  // returned, and the caller ends the process; items with a bad prefix or
  // address are logged and skipped. print receives each match line.
  base::Status initRouterList(const std::string& text, base::CommandRunner& runner, ifcfg::HostOs os,
                              const std::function<void(const std::string&)>& print);

  // Gateway of an item whose network contains address; empty when none does
  // or the address does not parse.
  std::string getNextHop(const std::string& address) const;
  // The same for an IPv4 address as a number (host order), as a view of the
  // item's gateway text (valid until the list changes): the data path's form.
  std::string_view nextHop(std::uint32_t ipv4) const;
  // An item names this IPv4 address (host order) as its gateway.
  bool isGateway(std::uint32_t ipv4) const;
  // Whether an item whose network contains ipv4 has gateway as its gateway
  // (any of them, when networks overlap): the hosts a peer may send for.
  bool reachedVia(std::uint32_t ipv4, std::uint32_t gateway) const;

  std::size_t size() const { return items_.size(); }
  // The system routes of the items, for whoever installs them later.
  std::vector<ifcfg::Ipv4Route> routes() const;
  const routeritem* find(const std::string& network) const;

 private:
  struct Entry {
    routeritem item;
    std::uint32_t network = 0;
    std::uint32_t mask = 0;
    std::uint32_t gateway = 0;
  };
  std::map<std::string, Entry> items_;
};

}  // namespace vez::config
