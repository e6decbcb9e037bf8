// Reads of a point-to-point device opened with virtio-net headers and the
// segmentation offloads: each read is a 10-byte header, then one IP packet
// that may be a TCP or UDP segment far larger than the MTU, or a packet whose
// TCP/UDP checksum the system left unfinished. SegmentSplitter turns such a
// read into the packets a device without offloads would have handed over:
// at most the MTU each, with their own IP and TCP/UDP headers and checksums,
// so the frames on the wire never depend on the offloads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::tap {

inline constexpr std::size_t kVirtioNetHeaderBytes = 10;
// flags
inline constexpr std::uint8_t kVirtioNeedsCsum = 0x01;
// gsoType; kGsoEcn is or-ed in when the segment carries CWR.
inline constexpr std::uint8_t kGsoNone = 0;
inline constexpr std::uint8_t kGsoTcpV4 = 1;
inline constexpr std::uint8_t kGsoUdpFragments = 3;
inline constexpr std::uint8_t kGsoTcpV6 = 4;
inline constexpr std::uint8_t kGsoUdpL4 = 5;
inline constexpr std::uint8_t kGsoEcn = 0x80;

// The header's fields, little-endian on the device (the platform asks the
// system for that order).
struct VirtioNetHeader {
  std::uint8_t flags = 0;
  std::uint8_t gsoType = kGsoNone;
  std::uint16_t hdrLen = 0;
  std::uint16_t gsoSize = 0;
  std::uint16_t csumStart = 0;
  std::uint16_t csumOffset = 0;
};

// None when fewer than kVirtioNetHeaderBytes are given.
std::optional<VirtioNetHeader> readVirtioNetHeader(base::ByteView bytes);
void writeVirtioNetHeader(const VirtioNetHeader& header, base::Bytes& out);

class SegmentSplitter {
 public:
  // maxPacketBytes: the device's MTU; no split packet is longer. Holds one
  // buffer of that size, reused for every packet.
  explicit SegmentSplitter(std::size_t maxPacketBytes);

  // Hands each packet of one device read (header first) to out, in order;
  // a packet is valid only during its call. A read that is malformed (short
  // header, unknown segmentation type, truncated or inconsistent IP/TCP/UDP
  // headers, checksum position outside the packet) is an error and nothing
  // is handed out. Returns the number of packets.
  base::Result<std::size_t> split(base::ByteView read, const std::function<void(base::ByteView)>& out);

 private:
  struct Layout;
  base::Result<Layout> layoutOf(const VirtioNetHeader& header, base::ByteView packet) const;
  base::Status completeChecksum(const VirtioNetHeader& header, base::ByteView packet);
  std::size_t segment(const Layout& layout, base::ByteView packet,
                      const std::function<void(base::ByteView)>& out);

  std::size_t maxPacketBytes_;
  base::Bytes packet_;
};

}  // namespace vez::tap
