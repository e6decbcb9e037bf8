/*
 * Tests a peer's LAN, then direct, then router path; the address handed back is a view into the
 * peer's record, so it holds only while that record is unchanged.
 */
#include "peers/path_choice.hpp"

namespace vez::peers {

PathChoice framePath(const wire::Peerinfo& peer, bool heardRecently, bool hideMe) {
  if (hideMe) return {};
  if (peer.IsSameLan && !peer.LocalURL.empty() && !peer.LocalURL.front().empty())
    return {Path::kLan, peer.LocalURL.front()};
  if (peer.CanDirectConnect && heardRecently) return {Path::kDirect, peer.UDPUrl};
  return {};
}

PathChoice relayPath(const wire::Peerinfo& peer) {
  if (peer.IsSameLan && !peer.LocalURL.empty()) return {Path::kLan, peer.LocalURL.front()};
  if (peer.CanDirectConnect) return {Path::kDirect, peer.UDPUrl};
  return {};
}

}  // namespace vez::peers
