// The node's virtual address as its daemon announces it in the address file
// "<group>.ip" of the cache directory ("10.8.0.7/24\n"): the only address the
// desktop's file service listens on, and the network its offers must come
// from.
#pragma once

#include <string>
#include <string_view>

#include "base/file_store.hpp"
#include "base/result.hpp"
#include "config/paths.hpp"
#include "net/ip_address.hpp"

namespace vez::desk {

struct VirtualAddress {
  net::IPAddress address;
  net::IPNet network;

  std::string text() const { return address.String() + "/" + std::to_string(network.prefix); }
  // "10.8.0.7:6238": one address, never every interface.
  std::string listenAddress(int port) const { return address.String() + ":" + std::to_string(port); }
  // ip (as a call's remote end gives it) lies inside the virtual network.
  bool holds(const std::string& ip) const;
  friend bool operator==(const VirtualAddress& a, const VirtualAddress& b) {
    return a.address == b.address && a.network.prefix == b.network.prefix;
  }
};

// An IPv4 unicast address with its prefix length; surrounding blanks and
// line breaks are ignored.
base::Result<VirtualAddress> parseVirtualAddress(std::string_view text);

// The address in the group's address file; an error saying that the node is
// not up when the file is missing or holds no such address.
base::Result<VirtualAddress> readVirtualAddress(base::FileStore& files, const config::ProgramPaths& paths,
                                                const std::string& group);

}  // namespace vez::desk
