// Frames for tests: an Ethernet header with a chosen type/length field,
// optional 8-byte LLC/SNAP header, and an IP packet with a patterned payload.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/bytes.hpp"

namespace vez::testing {

struct FrameSpec {
  std::uint16_t etherType = 0x0800;
  int ipVersion = 4;
  int ihlWords = 5;  // IPv4 header length in 4-byte words
  std::size_t payloadBytes = 64;
  std::uint8_t lastSourceByte = 7;
};

inline base::Bytes makeFrame(const FrameSpec& s) {
  base::Bytes f = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, s.lastSourceByte};
  f.push_back(static_cast<std::uint8_t>(s.etherType >> 8));
  f.push_back(static_cast<std::uint8_t>(s.etherType));
  if (s.etherType <= 1500) f.insert(f.end(), {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00});
  std::size_t ip = f.size();
  std::size_t header = s.ipVersion == 6 ? 40 : 4u * static_cast<std::size_t>(s.ihlWords);
  // With IHL 0 the version byte is the first payload byte.
  f.resize(ip + std::max<std::size_t>(header, 1), 0);
  if (s.ipVersion == 6) {
    f[ip] = 0x60;
    f[ip + 8] = 0xfd;  // source fd00::7
    f[ip + 23] = s.lastSourceByte;
  } else {
    f[ip] = static_cast<std::uint8_t>(0x40 | s.ihlWords);
    if (header >= 16) {
      f[ip + 12] = 10;
      f[ip + 13] = 0;
      f[ip + 14] = 0;
      f[ip + 15] = s.lastSourceByte;  // source 10.0.0.<n>
    }
  }
  for (std::size_t i = header == 0 ? 1 : 0; i < s.payloadBytes; ++i)
    f.push_back(static_cast<std::uint8_t>(i * 31 + 5));
  return f;
}

}  // namespace vez::testing
