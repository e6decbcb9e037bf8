// The write side of a point-to-point device with offloads: consecutive
// in-order TCP/IPv4 segments of one flow, as they arrive from a peer, are
// joined into one large segment with a virtio-net header, so the system
// takes them in one write and one pass through its stack instead of one per
// packet. With UDP segmentation granted, consecutive UDP/IPv4 datagrams of
// one flow and of one size (the last may be shorter) join the same way.
// Whatever cannot join (other protocols, other flows, a gap, a flag other
// than ACK/PSH, a bad or absent checksum) is written as it came, in order.
#pragma once

#include <cstdint>
#include <functional>

#include "base/bytes.hpp"
#include "tap/segment_split.hpp"

namespace vez::tap {

class SegmentCoalescer {
 public:
  // joinUdp: the device takes UDP segmentation (virtio GSO UDP_L4).
  explicit SegmentCoalescer(bool joinUdp = false) : joinUdp_(joinUdp) {}

  // Writes a header and its packet to the device; the views are valid only
  // during the call.
  using Write = std::function<void(const VirtioNetHeader& header, base::ByteView packet)>;

  // Takes one IP packet for the device. It is held while it may be joined
  // by the next; what was held before may be written now.
  void add(base::ByteView packet, const Write& write);
  // Writes what is held (the end of a loop wake: nothing waits longer).
  void flush(const Write& write);

 private:
  bool joins(base::ByteView packet, std::size_t payloadBytes) const;

  bool joinUdp_;
  base::Bytes held_;              // the first segment's headers, then every payload
  std::size_t segments_ = 0;      // 0: nothing held
  std::uint8_t protocol_ = 0;     // of what is held: TCP or UDP
  std::size_t headerBytes_ = 0;   // IP + TCP
  std::size_t segmentBytes_ = 0;  // payload of the first segment: every one but the last has it
  std::uint32_t nextSequence_ = 0;
  bool closed_ = false;  // the last one was short or pushed: nothing may follow
};

}  // namespace vez::tap
