// The receive rules of the endpoint, apart from any socket: what one datagram
// becomes. Single datagrams are answered with a view into the datagram itself
// (no copy, no allocation); slices go to the reassembly buffers.
#pragma once

#include <optional>
#include <string_view>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "udp/rec_buffer.hpp"

namespace vez::udp {

// Room the endpoint reads each datagram into. Longer datagrams arrive cut off,
// which no datagram of this transport (at most kMaxDatagramBytes) ever is.
inline constexpr std::size_t kReceiveBufferBytes = 1500;

enum class DatagramKind {
  Dropped,  // not for us, or malformed
  Single,   // payload holds the whole byte string
  Slice,    // one slice: hand the datagram to RecBuffer::AddSlice
};

struct Classified {
  DatagramKind kind = DatagramKind::Dropped;
  base::ByteView payload;       // Single only: a view into the datagram
  const char* reason = "";      // Dropped only: why, for the debug log
  bool startsClearing = false;  // every datagram with a slice header starts a clearing pass
};

Classified classifyDatagram(base::ByteView datagram);

// Applies the rules to one datagram from sender: drops it (a debug log line
// says why), returns a view of a single datagram's byte string, or adds the
// slice and returns a view of `assembled` when it completed its byte string.
// Starts a clearing pass of `buffer` as the rules say (spaced by kClearSpacing).
// The view is valid until `datagram` or `assembled` changes.
std::optional<base::ByteView> acceptDatagram(RecBuffer& buffer, base::ByteView datagram,
                                             std::string_view sender, base::TimePoint now,
                                             base::Bytes& assembled);

}  // namespace vez::udp
