/*
 * Turns the facts about one peer into a path, a reason and the text shown for them. choosePath
 * tests freshness first, then the certificate, then takes the forwarding's choice. Whatever is
 * left for the router path goes through viaRouter, which reports no path at all when no router is
 * live.
 */
#include "status/path_reason.hpp"

namespace vez::status {

std::string_view pathText(PeerPath path) {
  switch (path) {
    case PeerPath::kLan:
      return "LAN";
    case PeerPath::kDirect:
      return "direct";
    case PeerPath::kRouter:
      return "router";
    case PeerPath::kNone:
      break;
  }
  return "none";
}

namespace {

// Why a fresh peer that is not blocked is not reached over LAN or directly.
std::string_view whyRelayed(const PathFacts& f) {
  // The first match wins, so the order ranks the causes: with hide_me on, two symmetric NATs go
  // unmentioned.
  if (f.hideMe) return kReasonHideMe;
  if (f.directFlag && !f.directRecent) return kReasonDirectSilent;
  if (f.ownNat == wire::NATType::Symmetric && f.peerNat == wire::NATType::Symmetric)
    return kReasonBothSymmetric;
  if (f.scanning) return kReasonScanning;
  return kReasonNoAnswer;
}

PathChoice viaRouter(const PathFacts& f, std::string_view reason) {
  if (!f.liveRouter) return {PeerPath::kNone, reason, true};
  return {PeerPath::kRouter, reason, false};
}

}  // namespace

PathChoice choosePath(const PathFacts& f) {
  // A stale peer is never shown as LAN or direct, even when the forwarding names such a path.
  if (!f.fresh) return viaRouter(f, kReasonNotFresh);
  // Checked before any path: such frames are dropped whatever the path.
  if (f.certificateMissing) return {PeerPath::kNone, kReasonCertificate, false};
  switch (f.forwarding) {
    case peers::Path::kLan:
      return {PeerPath::kLan, {}, false};
    case peers::Path::kDirect:
      return {PeerPath::kDirect, {}, false};
    case peers::Path::kRouter:
      break;
  }
  return viaRouter(f, whyRelayed(f));
}

std::string reasonText(const PathChoice& choice) {
  std::string text(choice.reason);
  if (choice.noRouter) text += std::string(text.empty() ? "" : "; ") + std::string(kReasonNoRouter);
  return text;
}

}  // namespace vez::status
