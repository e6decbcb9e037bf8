// The peer list of `veznet peers`: one row per peer with its path and the
// reason for it, built on the node's loop from the channel's tables, then
// rendered (anywhere) as a text table or as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "node/channel.hpp"
#include "node/node_counters.hpp"
#include "node/node_state.hpp"
#include "status/path_reason.hpp"

namespace vez::status {

struct PeerRow {
  std::string ip;  // virtual IP
  std::string mac;
  PathChoice choice;
  std::string endpoint;  // LAN address on the LAN path, else the public address
  std::string router;    // the router that relays, on the router path
  wire::NATType ownNat = wire::kInitialNatType;
  wire::NATType peerNat = wire::kInitialNatType;
  bool perPeerKey = false;
  std::optional<std::int64_t> lastHeardSeconds;  // data or a direct answer; none: never
  std::int64_t confirmedSeconds = 0;             // since a router or the peer last confirmed the record
  node::PeerTraffic traffic;
};

// Must run on the loop that owns channel and state. Rows sorted by virtual IP.
std::vector<PeerRow> peerRows(const node::CommunicationChannel& channel, const node::NodeState& state,
                              base::WallTime now);

// One header line and one line per peer, columns padded; "no peers" when empty.
std::string peersText(const std::vector<PeerRow>& rows);
// {"peers":[{...}]} for scripts.
std::string peersJson(const std::vector<PeerRow>& rows);

// The node's own NAT type for the desktop: {"type":4,"name":"Full cone NAT",
// "name_cn":"完全锥形","from_router":true}. Until a router has answered
// (fromRouter false) the type is only the initial assumption.
std::string ownNatJson(wire::NATType type, bool fromRouter);

}  // namespace vez::status
