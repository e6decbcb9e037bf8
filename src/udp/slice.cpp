/*
 * Builds and reads the 6-byte slice header and works out how many datagrams a byte string needs.
 */
#include "udp/slice.hpp"

#include <fmt/format.h>

namespace vez::udp {

base::Bytes OutgoingDatagram::join() const {
  base::Bytes out;
  out.reserve(size());
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::array<std::uint8_t, kSliceHeaderBytes> sliceHeader(std::size_t length, std::uint8_t code,
                                                        std::uint8_t total, std::uint8_t index) {
  // Callers keep length <= kMaxByteStringBytes, so L + 4 fits 16 bits.
  const auto l = static_cast<std::uint16_t>(length);
  const auto lPlus4 = static_cast<std::uint16_t>(length + 4);
  // Slice 2 of 3 of a 3,000-byte string with code 7 gives 0B BC 07 32 0B B8: 3,004, the code, 3
  // and 2 in one byte, then 3,000.
  return {static_cast<std::uint8_t>(lPlus4 >> 8),
          static_cast<std::uint8_t>(lPlus4),
          code,
          static_cast<std::uint8_t>((total << 4) | (index & 0x0F)),
          static_cast<std::uint8_t>(l >> 8),
          static_cast<std::uint8_t>(l)};
}

std::size_t datagramCount(std::size_t length) {
  // An empty string still needs one datagram, where the rounding below would give 0. That rounding
  // goes up: 1,449 bytes give 2,896 / 1,448 = 2.
  if (length <= kSlicePayloadBytes) return 1;
  return (length + kSlicePayloadBytes - 1) / kSlicePayloadBytes;
}

base::Error tooLongError(std::size_t length) {
  return base::makeError(
      fmt::format("byte string of {} bytes is longer than {} bytes, the most one send "
                  "can carry; nothing was sent",
                  length, kMaxByteStringBytes));
}

std::uint16_t UdpSlice::Length() const {
  if (bytes_.size() < kSliceHeaderBytes) return 0;
  return static_cast<std::uint16_t>((bytes_[4] << 8) | bytes_[5]);
}

}  // namespace vez::udp
