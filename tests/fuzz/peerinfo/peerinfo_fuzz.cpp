// Peer-record decoder on arbitrary bytes. The decoder is tolerant (it stops
// quietly at the first incomplete field), so the property checked beyond
// memory safety is that any decoded record survives a re-encode unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "wire/peerinfo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vez::wire::Peerinfo peer;
  peer.FromBytes(vez::base::ByteView(data, size));
  (void)peer.Key();
  (void)peer.String();
  (void)peer.PrintToString();

  vez::wire::Peerinfo copy = peer;
  const vez::base::Bytes encoded = copy.ToBytes(peer.PeerID);
  vez::wire::Peerinfo again;
  again.FromBytes(encoded);
  if (!(again == peer)) std::abort();
  return 0;
}
