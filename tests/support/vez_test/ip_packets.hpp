// IPv4 packets and Ethernet frames for data-path tests: a 20-byte header with
// the chosen addresses and protocol, the two port words for TCP and UDP (an
// echo request header for ICMP), then a patterned body.
#pragma once

#include <array>
#include <cstdint>
#include <sstream>
#include <string>

#include "base/bytes.hpp"

namespace vez::testing {

inline constexpr std::uint8_t kIcmp = 1;
inline constexpr std::uint8_t kTcp = 6;
inline constexpr std::uint8_t kUdp = 17;

struct PacketSpec {
  std::string source = "10.8.0.1";
  std::string destination = "10.8.0.2";
  std::uint8_t protocol = kIcmp;
  std::uint16_t sourcePort = 0;  // TCP and UDP only
  std::uint16_t destinationPort = 0;
  std::size_t bodyBytes = 48;
  std::uint8_t pattern = 1;  // varies the body between packets
};

inline void putIPv4(base::Bytes& out, std::size_t at, const std::string& text) {
  std::istringstream in(text);
  for (int i = 0; i < 4; ++i) {
    int part = 0;
    char dot = 0;
    in >> part;
    if (i < 3) in >> dot;
    out[at + i] = static_cast<std::uint8_t>(part);
  }
}

inline base::Bytes ipv4Packet(const PacketSpec& s) {
  base::Bytes p(20, 0);
  p[0] = 0x45;
  p[8] = 64;
  p[9] = s.protocol;
  putIPv4(p, 12, s.source);
  putIPv4(p, 16, s.destination);
  if (s.protocol == kIcmp) {
    p.insert(p.end(), {8, 0, 0, 0, 0, 1, 0, s.pattern});
  } else {
    p.insert(p.end(), {static_cast<std::uint8_t>(s.sourcePort >> 8), static_cast<std::uint8_t>(s.sourcePort),
                       static_cast<std::uint8_t>(s.destinationPort >> 8),
                       static_cast<std::uint8_t>(s.destinationPort), 0, 0, 0, 0});
  }
  for (std::size_t i = 0; i < s.bodyBytes; ++i) p.push_back(static_cast<std::uint8_t>(i * 7 + s.pattern));
  const auto total = static_cast<std::uint16_t>(p.size());
  p[2] = static_cast<std::uint8_t>(total >> 8);
  p[3] = static_cast<std::uint8_t>(total);
  return p;
}

using Mac = std::array<std::uint8_t, 6>;

inline base::Bytes ethernetFrame(const Mac& destination, const Mac& source, base::ByteView packet) {
  base::Bytes f(destination.begin(), destination.end());
  f.insert(f.end(), source.begin(), source.end());
  f.insert(f.end(), {0x08, 0x00});
  f.insert(f.end(), packet.begin(), packet.end());
  return f;
}

}  // namespace vez::testing
