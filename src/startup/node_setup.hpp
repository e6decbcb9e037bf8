// Start-up work that needs no OS: the node state from the prepared
// configuration, the allocated address and the hardware address, through the
// seams (files, random, clock) the caller binds.
#pragma once

#include <memory>
#include <string>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/file_store.hpp"
#include "base/random.hpp"
#include "config/prepare.hpp"
#include "node/node_state.hpp"

namespace vez::startup {

// The state of a node from prepared (whose config must be set; its route
// list is moved out): program identity, port lists, group identifier, the
// requested address, and every configured router, live as of now.
std::unique_ptr<node::NodeState> newNodeState(config::PreparedNode& prepared, std::string configServerAddress,
                                              base::WallTime now);

// vpnip and mask from the requested "address/prefix" of the configuration.
// Without a prefix: 24 for IPv4, 64 for IPv6; an unreadable prefix is 0; an
// address that does not parse leaves vpnip as it was.
void requestedAddress(node::NodeState& s);

// The prefix lengths a virtual network may have.
inline constexpr int kMinVirtualPrefix = 16;
inline constexpr int kMaxVirtualPrefix = 30;

// Whether the router's answer may become the device's address and routes: a
// host address (not the network's own nor its broadcast address) of a private
// IPv4 range, with a prefix of kMinVirtualPrefix to kMaxVirtualPrefix, and the
// requested address (vpnip before the exchange) when one was requested. The
// error text says why not, for "exitreason.txt".
base::Status checkAllocation(const std::string& ip, int mask, const std::string& requested);

// The address a router allocated: vpnip (canonical) and mask are set and the
// device's "address/prefix" is returned (also kept as the config's TapIP).
std::string applyAllocation(node::NodeState& s, const std::string& ip, int mask);

inline constexpr unsigned kMacFileMode = 0644;

// The hardware address saved at path, or a new one written there. A new
// address is a unicast, locally administered one: the system refuses a group
// address on an Ethernet device, and a group address would make every peer's
// frames to this node look like multicast.
base::Bytes hardwareAddress(base::FileStore& files, const std::string& path, base::Random& random);

}  // namespace vez::startup
