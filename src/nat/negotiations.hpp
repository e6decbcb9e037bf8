// Path negotiations with peers: with which peers this node negotiates a path
// now, and to which addresses such a negotiation may move a peer's path.
//
// The source address of a datagram proves nothing about who sent it, and the
// answers that set a path (ConnectionAnswer, ConnectionSuccess,
// LanConnectionAnswer, data straight from a peer) carry nothing but a MAC
// text anyone can copy. So a peer's LAN or public address moves only while
// this node itself asked that peer for a path (a router introduced it, a LAN
// probe went to it; a running port scan keeps its own negotiation open) and
// only to an address the node has a reason to expect. Table work only, on
// the loop thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "base/clock.hpp"
#include "base/text_map.hpp"
#include "wire/ip_port_address.hpp"
#include "wire/peerinfo.hpp"

namespace vez::nat {

// Tuning: answers to an introduction or a LAN probe arrive within a round
// trip and the node's repeats (100 ms); a scan holds its peer open itself.
inline constexpr std::chrono::seconds kNegotiationWindow{30};
// Tuning: one entry per peer in negotiation; the peer table holds no more.
inline constexpr std::size_t kMaxNegotiations = 4096;

class Negotiations {
 public:
  // Opens the negotiation with the peer of this MAC text, or keeps it open,
  // until kNegotiationWindow after now. A full table first forgets the
  // negotiations that ended, then the one that ends first.
  void open(std::string_view macText, base::TimePoint now);
  bool isOpen(std::string_view macText, base::TimePoint now) const;
  std::size_t size() const { return until_.size(); }

 private:
  void makeRoom(base::TimePoint now);

  base::TextMap<base::TimePoint> until_;
};

// Where a negotiation may move the peer's public path: the IP of its UDPUrl
// (any port: a NAT that gives each destination its own port answers from
// another one) or of its StunHost, or exactly one of its LocalURLs.
bool expectedPublicAddress(const wire::Peerinfo& peer, const wire::Endpoint& from);
// Where a negotiation may move the peer's LAN path: exactly one of the
// LocalURLs it reported.
bool reportedLanAddress(const wire::Peerinfo& peer, const wire::Endpoint& from);

}  // namespace vez::nat
