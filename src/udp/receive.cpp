/*
 * Sorts a raw datagram by its header alone, then acts on the result. classifyDatagram keeps no
 * state, while acceptDatagram gives the reassembly buffers their chance to clear, drops or answers
 * the datagram, or feeds a slice to them. A caller gets bytes back only for a whole string or for
 * the slice that completes one.
 */
#include "udp/receive.hpp"

#include "base/logger.hpp"

namespace vez::udp {

Classified classifyDatagram(base::ByteView datagram) {
  Classified out;
  if (datagram.size() < kSliceHeaderBytes) {
    out.reason = "shorter than a slice header";
    return out;
  }
  if (datagram[0] == 0 && datagram[1] == 0) {
    out.reason = "no slice header";
    return out;
  }
  out.startsClearing = true;
  const UdpSlice slice(datagram);
  if (datagram[2] == 0 && datagram[3] == 0) {
    // The size check above keeps the subtraction below from wrapping. Bytes beyond L are cut off:
    // with L = 10, a 19-byte datagram yields 10 payload bytes and ignores 3.
    const std::size_t length = slice.Length();
    if (datagram.size() - kSliceHeaderBytes < length) {
      out.reason = "shorter than its announced length";
      return out;
    }
    out.kind = DatagramKind::Single;
    out.payload = datagram.subspan(kSliceHeaderBytes, length);
    return out;
  }
  if (slice.TotalSlices() == 0) {
    out.reason = "slice of zero slices";
    return out;
  }
  out.kind = DatagramKind::Slice;
  return out;
}

std::optional<base::ByteView> acceptDatagram(RecBuffer& buffer, base::ByteView datagram,
                                             std::string_view sender, base::TimePoint now,
                                             base::Bytes& assembled) {
  const auto classified = classifyDatagram(datagram);
  if (classified.startsClearing) buffer.clearIfDue(now);
  switch (classified.kind) {
    case DatagramKind::Dropped:
      if (buffer.dropLog().allowDebug(now)) {
        base::debugItems("udp: dropped datagram of", datagram.size(), "bytes from", sender, "-",
                         classified.reason);
      }
      return std::nullopt;
    case DatagramKind::Single:
      return classified.payload;
    case DatagramKind::Slice:
      break;
  }
  auto joined = buffer.AddSlice(UdpSlice(datagram), sender, now);
  if (!joined) return std::nullopt;
  // The joined string moves into the caller's storage, since a view of the local would dangle
  // after the return.
  assembled = std::move(*joined);
  return base::ByteView(assembled);
}

}  // namespace vez::udp
