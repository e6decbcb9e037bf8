// Counters of a node's data path for the metrics and the peer list. Owned by
// NodeState and changed only on the loop thread; readers copy them on the
// loop (never from another thread).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/ip_address.hpp"
#include "peers/path_choice.hpp"

namespace vez::node {

using DataPath = peers::Path;  // kLan, kDirect, kRouter
inline constexpr std::size_t kDataPathCount = 3;
std::string_view pathName(DataPath path);  // "lan", "direct", "router"

// Why a frame or a data packet was not carried.
enum class DropReason : std::uint8_t {
  kPortOut,        // the outbound port list refused the frame
  kPortIn,         // the inbound port list refused the packet
  kNoPeer,         // a packet to pass on for a node without a fresh record
  kNoRouter,       // a frame for the router path while no router is live
  kBadDecryption,  // the packet's key or payload did not decrypt
  kSecurityLevel,  // the security level refuses a peer without a registered certificate
  kKeyBudget,      // a new key to decrypt, but the sender's or the node's budget of private-key work is spent
  kForeignSource,  // the inner source address is not the sending peer's (nor behind it as gateway)
};
inline constexpr std::size_t kDropReasonCount = 8;
std::string_view dropName(DropReason reason);  // "port_out", "port_in", ...

struct FrameCount {
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  void add(std::size_t n) {
    ++frames;
    bytes += n;
  }
};

// Frames and bytes exchanged with one peer, by its virtual IP.
struct PeerTraffic {
  FrameCount in;
  FrameCount out;
};

// Tuning: one entry per peer address; beyond it an arbitrary entry is forgotten.
inline constexpr std::size_t kMaxTrafficEntries = 4096;

struct NodeCounters {
  using TrafficTable = net::AddressMap<PeerTraffic>;

  std::array<FrameCount, kDataPathCount> sent{};      // frame bytes, by the path they took
  std::array<FrameCount, kDataPathCount> received{};  // delivered frames, by the path they came by
  std::array<std::uint64_t, kDropReasonCount> drops{};
  std::uint64_t pulsesSent = 0;
  std::uint64_t pulseAnswers = 0;          // pulses a router answered
  std::uint64_t introductions = 0;         // AskConnection accepted from a router
  std::uint64_t pathMovesRefused = 0;      // answers that would move a path where no negotiation expects it
  std::uint64_t addressClaimsRefused = 0;  // introductions of an address or MAC a fresh peer holds
  std::uint64_t privateKeyOps = 0;         // announced keys decrypted with the node's private key
  TrafficTable perPeer;

  // peerIP may be none (no known peer, or its IP text is no address): only
  // the path counts.
  void noteSent(DataPath path, const std::optional<net::IPAddress>& peerIP, std::size_t bytes);
  void noteReceived(DataPath path, const std::optional<net::IPAddress>& peerIP, std::size_t bytes);
  void drop(DropReason reason) { ++drops[static_cast<std::size_t>(reason)]; }

 private:
  PeerTraffic* trafficOf(const std::optional<net::IPAddress>& peerIP);
};

}  // namespace vez::node
