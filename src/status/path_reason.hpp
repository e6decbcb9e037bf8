// Which path a node's frames to one peer take now, and in plain words why
// they do not take a better one. The path is the forwarding's own choice
// (peers::framePath), so the report cannot drift from what the node does;
// what is added here is the reason, from the node's own state, not its log.
#pragma once

#include <string>
#include <string_view>

#include "peers/path_choice.hpp"
#include "wire/nat_type.hpp"

namespace vez::status {

enum class PeerPath { kLan, kDirect, kRouter, kNone };
std::string_view pathText(PeerPath path);  // "LAN", "direct", "router", "none"

// What the forwarding decision looks at for one peer.
struct PathFacts {
  bool fresh = false;               // the record was confirmed within 180 s
  bool liveRouter = false;          // some router answered a pulse within 300 s
  bool hideMe = false;              // the node keeps every frame on the router path
  bool certificateMissing = false;  // security level above 0 and the peer has no registered key
  // The path peers::framePath picks for the peer's frames (LAN, direct or
  // router), before freshness and certificates are looked at.
  peers::Path forwarding = peers::Path::kRouter;
  bool directFlag = false;    // answered at its public address
  bool directRecent = false;  // data or a direct answer came from it within 600 s
  bool scanning = false;      // port-scanning hole punching runs for it
  wire::NATType ownNat = wire::kInitialNatType;
  wire::NATType peerNat = wire::kInitialNatType;
};

struct PathChoice {
  PeerPath path = PeerPath::kNone;
  std::string_view reason;  // empty for the LAN and direct paths
  bool noRouter = false;    // the router path was chosen but no router is live
};

// Reason texts, as `veznet peers` shows them.
inline constexpr std::string_view kReasonBothSymmetric = "both sides symmetric NAT";
inline constexpr std::string_view kReasonScanning = "hole punching in progress";
inline constexpr std::string_view kReasonHideMe = "`hide_me` is on";
inline constexpr std::string_view kReasonNoAnswer = "no answer from the peer's address yet";
inline constexpr std::string_view kReasonCertificate = "security level: certificate not registered";
inline constexpr std::string_view kReasonDirectSilent = "direct path silent for 600 s";
inline constexpr std::string_view kReasonNotFresh = "peer not re-introduced by a router for 180 s";
inline constexpr std::string_view kReasonNoRouter = "no router answered for 300 s";

PathChoice choosePath(const PathFacts& facts);
// The reason with the missing router added: "<reason>; no router answered for 300 s".
std::string reasonText(const PathChoice& choice);

}  // namespace vez::status
