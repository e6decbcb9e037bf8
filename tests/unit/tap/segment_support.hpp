// Builders of TCP/UDP packets as the system hands them over, and an
// independent checksum to judge what the splitter and coalescer make.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/bytes.hpp"
#include "tap/segment_split.hpp"

namespace vez::tap::testing {

inline constexpr std::uint8_t kTcp = 6;
inline constexpr std::uint8_t kUdp = 17;
inline constexpr std::uint8_t kFin = 0x01, kPsh = 0x08, kAck = 0x10, kCwr = 0x80;
inline constexpr std::uint16_t kFirstId = 0xFFFE;        // the id wraps within a split
inline constexpr std::uint32_t kFirstSeq = 0xFFFFF000u;  // and so does the sequence number

// RFC 1071 the plain way, word by word: independent of the code under test.
inline std::uint16_t refSum(const base::Bytes& data) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < data.size(); i += 2) {
    std::uint32_t word = std::uint32_t{data[i]} << 8;
    if (i + 1 < data.size()) word |= data[i + 1];
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<std::uint16_t>(sum);
}

inline std::uint16_t get16(const base::Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
inline std::uint32_t get32(const base::Bytes& b, std::size_t at) {
  return std::uint32_t{get16(b, at)} << 16 | get16(b, at + 2);
}
inline void put16(base::Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

inline std::size_t ipBytesOf(const base::Bytes& p) {
  return (p[0] >> 4) == 4 ? std::size_t{p[0] & 0x0Fu} * 4 : 40;
}

// The pseudo-header followed by the TCP/UDP segment, as the RFCs lay it out.
inline base::Bytes pseudoAndSegment(const base::Bytes& p) {
  const bool v4 = (p[0] >> 4) == 4;
  const std::size_t ip = ipBytesOf(p);
  const std::size_t l4 = p.size() - ip;
  base::Bytes out;
  if (v4) {
    out.insert(out.end(), p.begin() + 12, p.begin() + 20);
    out.insert(out.end(), {0, p[9], static_cast<std::uint8_t>(l4 >> 8), static_cast<std::uint8_t>(l4)});
  } else {
    out.insert(out.end(), p.begin() + 8, p.begin() + 40);
    out.insert(out.end(),
               {0, 0, static_cast<std::uint8_t>(l4 >> 8), static_cast<std::uint8_t>(l4), 0, 0, 0, p[6]});
  }
  out.insert(out.end(), p.begin() + static_cast<std::ptrdiff_t>(ip), p.end());
  return out;
}

inline bool l4ChecksumValid(const base::Bytes& p) { return refSum(pseudoAndSegment(p)) == 0xFFFF; }
inline bool ipv4ChecksumValid(const base::Bytes& p) {
  return refSum(base::Bytes(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(ipBytesOf(p)))) == 0xFFFF;
}

// A segment as the system hands it over: IP header (IPv4 with the DF flag),
// TCP (with `tcpOptions` bytes of options) or UDP header, then a payload of
// counting bytes. Checksum fields hold junk: the splitter must not use them.
inline base::Bytes makePacket(bool v4, bool tcp, std::size_t payload, std::uint8_t flags = kAck,
                              std::size_t tcpOptions = 0) {
  const std::uint8_t proto = tcp ? kTcp : kUdp;
  base::Bytes p;
  if (v4) {
    p = {0x45, 0, 0, 0, 0, 0, 0x40, 0, 64, proto, 0xAB, 0xCD, 10, 8, 0, 7, 10, 8, 0, 9};
    put16(p, 4, kFirstId);
  } else {
    p = {0x60, 0, 0, 0, 0, 0, proto, 64};
    for (int side = 0; side < 2; ++side) {
      p.insert(p.end(),
               {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(7 + side * 2)});
    }
  }
  const std::size_t ip = p.size();
  if (tcp) {
    const std::size_t tcpBytes = 20 + tcpOptions;
    p.resize(ip + tcpBytes, 0x01);  // options: NOPs
    put16(p, ip, 40000);
    put16(p, ip + 2, 5201);
    put16(p, ip + 4, static_cast<std::uint16_t>(kFirstSeq >> 16));
    put16(p, ip + 6, static_cast<std::uint16_t>(kFirstSeq));
    put16(p, ip + 8, 0);
    put16(p, ip + 10, 7);
    p[ip + 12] = static_cast<std::uint8_t>(tcpBytes / 4 << 4);
    p[ip + 13] = flags;
    put16(p, ip + 14, 512);
    put16(p, ip + 16, 0x1357);
    put16(p, ip + 18, 0);
  } else {
    p.resize(ip + 8, 0);
    put16(p, ip, 40000);
    put16(p, ip + 2, 5201);
    put16(p, ip + 4, static_cast<std::uint16_t>(8 + payload));
    put16(p, ip + 6, 0x2468);
  }
  for (std::size_t i = 0; i < payload; ++i) p.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  if (v4) {
    put16(p, 2, static_cast<std::uint16_t>(p.size()));
  } else {
    put16(p, 4, static_cast<std::uint16_t>(p.size() - 40));
  }
  return p;
}

inline base::Bytes withHeader(const VirtioNetHeader& h, const base::Bytes& packet) {
  base::Bytes read;
  writeVirtioNetHeader(h, read);
  read.insert(read.end(), packet.begin(), packet.end());
  return read;
}

}  // namespace vez::tap::testing
