// Fields of IPv4/IPv6 and TCP/UDP headers shared by the segment splitter and
// coalescer: offsets, flags, and big-endian access at checked positions (the
// callers check the bounds first).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.hpp"

namespace vez::tap::segment {

inline constexpr std::uint8_t kProtocolTcp = 6;
inline constexpr std::uint8_t kProtocolUdp = 17;
inline constexpr std::size_t kIPv4MinHeaderBytes = 20;
inline constexpr std::size_t kTcpMinHeaderBytes = 20;
inline constexpr std::uint16_t kIPv4FragmentBits = 0x3FFF;  // more-fragments flag and offset
inline constexpr std::uint8_t kTcpFin = 0x01;
inline constexpr std::uint8_t kTcpPsh = 0x08;
inline constexpr std::uint8_t kTcpAck = 0x10;
inline constexpr std::uint8_t kTcpCwr = 0x80;
// Offsets within the TCP header.
inline constexpr std::size_t kTcpFlagsAt = 13;
inline constexpr std::size_t kTcpChecksumAt = 16;

inline std::uint16_t get16(base::ByteView b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

inline std::uint32_t get32(base::ByteView b, std::size_t at) {
  return (std::uint32_t{get16(b, at)} << 16) | get16(b, at + 2);
}

inline void put16(base::Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

inline void put32(base::Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v >> 16));
  put16(b, at + 2, static_cast<std::uint16_t>(v));
}

}  // namespace vez::tap::segment
