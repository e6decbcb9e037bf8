// The Internet checksum (one's complement sum of 16-bit big-endian words) of
// IPv4 headers and of TCP/UDP segments with their pseudo-header. Sums are
// kept unfolded (32-bit) so pieces can be added before the final fold.
#pragma once

#include <cstdint>

#include "base/bytes.hpp"

namespace vez::tap {

// Unfolded sum of data as big-endian 16-bit words, an odd last byte padded
// with zero, added to `sum`. Only the low 32 bits are kept: valid for any
// data up to 64 KiB when `sum` comes from this function or pseudoHeaderSum.
std::uint32_t onesSum(base::ByteView data, std::uint32_t sum = 0);

// The checksum field's value for a sum: the complement of the folded sum.
std::uint16_t foldComplement(std::uint32_t sum);

// Sum of the TCP/UDP pseudo-header: source and destination (4 or 16 bytes
// each), the protocol number and the segment's length (header + data).
std::uint32_t pseudoHeaderSum(base::ByteView source, base::ByteView destination, std::uint8_t protocol,
                              std::uint32_t segmentBytes);

}  // namespace vez::tap
