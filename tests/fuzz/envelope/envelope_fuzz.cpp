// Envelope decoder on arbitrary datagrams. Beyond "no crash, no overread",
// checks that the owning and view decoders agree and that whatever decodes
// re-encodes (as version 2) to bytes that decode to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "wire/udp_msg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vez::base::ByteView input(data, size);
  vez::wire::UdpMsg msg;
  vez::wire::UdpMsgView view;
  const bool ownedOk = msg.FromBytes(input).ok();
  if (ownedOk != view.FromBytes(input).ok()) std::abort();
  if (!ownedOk) return 0;
  if (view.Payload.size() != msg.Payload.size() || view.Group != msg.Group) std::abort();
  (void)msg.DestinationKey();
  (void)msg.String();

  vez::base::Bytes encoded;
  msg.ToBytes(encoded);
  if (encoded.size() != msg.view().encodedSize()) std::abort();
  vez::wire::UdpMsg again;
  if (!again.FromBytes(encoded).ok() || !(again == msg)) std::abort();
  return 0;
}
