// The path a data packet takes to a peer, chosen from what is known of the
// peer alone: pure, so every rule is testable without a channel.
#pragma once

#include <cstdint>
#include <string_view>

#include "wire/peerinfo.hpp"

namespace vez::peers {

enum class Path : std::uint8_t { kLan, kDirect, kRouter };

struct PathChoice {
  Path path = Path::kRouter;
  // The peer's LAN or public address; empty for the router path (the caller
  // picks a live router).
  std::string_view address;
};

// A frame from the own device for a fresh peer: its first LAN address when it
// answered a LAN probe; its public address while it is marked direct and was
// heard from recently; otherwise a router. hideMe keeps every frame on the
// router path, so the node never shows its own address to a peer.
PathChoice framePath(const wire::Peerinfo& peer, bool heardRecently, bool hideMe);

// A data packet this node passes on for another one: the LAN address, the
// public address of a peer marked direct (however long ago it was heard),
// otherwise a router.
PathChoice relayPath(const wire::Peerinfo& peer);

}  // namespace vez::peers
