/*
 * Adds each carried frame to a total for its data path and, when the peer's address is known, to
 * that peer's own tally, and gives paths and drop reasons their label texts.
 */
#include "node/node_counters.hpp"

namespace vez::node {

std::string_view pathName(DataPath path) {
  switch (path) {
    case DataPath::kLan:
      return "lan";
    case DataPath::kDirect:
      return "direct";
    case DataPath::kRouter:
      return "router";
  }
  return "router";
}

std::string_view dropName(DropReason reason) {
  // Indexed by the enum's value, so the order must follow DropReason: kNoPeer is 2 and gives
  // "no_peer".
  static constexpr std::array<std::string_view, kDropReasonCount> kNames = {
      "port_out",       "port_in",        "no_peer",    "no_router",
      "bad_decryption", "security_level", "key_budget", "foreign_source"};
  return kNames[static_cast<std::size_t>(reason)];
}

// A known address returns before the size check, so a full table forgets an entry only for a new
// address. Use the pointer at once: a later call may erase its entry.
PeerTraffic* NodeCounters::trafficOf(const std::optional<net::IPAddress>& peerIP) {
  if (!peerIP) return nullptr;
  auto it = perPeer.find(*peerIP);
  if (it != perPeer.end()) return &it->second;
  if (perPeer.size() >= kMaxTrafficEntries) perPeer.erase(perPeer.begin());
  return &perPeer.emplace(*peerIP, PeerTraffic{}).first->second;
}

void NodeCounters::noteSent(DataPath path, const std::optional<net::IPAddress>& peerIP, std::size_t bytes) {
  sent[static_cast<std::size_t>(path)].add(bytes);
  if (PeerTraffic* t = trafficOf(peerIP)) t->out.add(bytes);
}

void NodeCounters::noteReceived(DataPath path, const std::optional<net::IPAddress>& peerIP,
                                std::size_t bytes) {
  received[static_cast<std::size_t>(path)].add(bytes);
  if (PeerTraffic* t = trafficOf(peerIP)) t->in.add(bytes);
}

}  // namespace vez::node
