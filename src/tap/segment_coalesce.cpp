#include "tap/segment_coalesce.hpp"

#include <algorithm>
#include <cstring>

#include "tap/checksum.hpp"
#include "tap/segment_fields.hpp"

namespace vez::tap {

namespace {

using namespace segment;  // NOLINT: the header fields

constexpr std::size_t kIPv4HeaderBytes = kIPv4MinHeaderBytes;  // options never join
constexpr std::size_t kFlagsAt = kIPv4HeaderBytes + kTcpFlagsAt;
constexpr std::size_t kUdpHeaderBytes = 8;
constexpr std::size_t kUdpLengthAt = 4;
constexpr std::size_t kUdpChecksumAt = 6;
// An IPv4 packet's length field is 16 bits.
constexpr std::size_t kMaxCoalescedBytes = 65535;
// Older systems take at most 64 segments in one UDP run (newer ones 128).
constexpr std::size_t kMaxUdpSegments = 64;

bool checksumHolds(base::ByteView p, std::uint8_t protocol) {
  return foldComplement(onesSum(p.subspan(kIPv4HeaderBytes),
                                pseudoHeaderSum(p.subspan(12, 4), p.subspan(16, 4), protocol,
                                                static_cast<std::uint32_t>(p.size() - kIPv4HeaderBytes)))) ==
         0;
}

// Payload bytes of a TCP/IPv4 segment that may be joined with others, or 0
// when it may not: IPv4 without options or fragments, TCP carrying data with
// ACK and at most PSH besides, and a correct checksum (the system trusts
// the joined segment's checksum, so a damaged one must not hide in it).
std::size_t joinablePayload(base::ByteView p) {
  if (p.size() < kIPv4HeaderBytes + kTcpMinHeaderBytes || p[0] != 0x45 || p[9] != kProtocolTcp) return 0;
  if (get16(p, 2) != p.size() || (get16(p, 6) & kIPv4FragmentBits) != 0) return 0;
  const std::size_t headers = kIPv4HeaderBytes + static_cast<std::size_t>(p[kIPv4HeaderBytes + 12] >> 4) * 4;
  if (headers < kIPv4HeaderBytes + kTcpMinHeaderBytes || headers >= p.size()) return 0;
  if ((p[kFlagsAt] & ~kTcpPsh) != kTcpAck) return 0;
  if (!checksumHolds(p, kProtocolTcp)) return 0;
  return p.size() - headers;
}

// The same for a UDP/IPv4 datagram: data, its length field matching the
// packet's, and a checksum that is present (a zero one is written as it came)
// and correct.
std::size_t joinableUdpPayload(base::ByteView p) {
  constexpr std::size_t headers = kIPv4HeaderBytes + kUdpHeaderBytes;
  if (p.size() <= headers || p[0] != 0x45 || p[9] != kProtocolUdp) return 0;
  if (get16(p, 2) != p.size() || (get16(p, 6) & kIPv4FragmentBits) != 0) return 0;
  if (get16(p, kIPv4HeaderBytes + kUdpLengthAt) != p.size() - kIPv4HeaderBytes) return 0;
  if (get16(p, kIPv4HeaderBytes + kUdpChecksumAt) == 0 || !checksumHolds(p, kProtocolUdp)) return 0;
  return p.size() - headers;
}

}  // namespace

bool SegmentCoalescer::joins(base::ByteView p, std::size_t payloadBytes) const {
  if (segments_ == 0 || closed_ || payloadBytes > segmentBytes_ || p[9] != protocol_) return false;
  if (held_.size() + payloadBytes > kMaxCoalescedBytes || p.size() - payloadBytes != headerBytes_)
    return false;
  const base::ByteView h(held_);
  auto same = [&](std::size_t from, std::size_t to) {
    return std::memcmp(&p[from], &h[from], to - from) == 0;
  };
  // Same IP header but length, id and checksum.
  if (!same(0, 2) || !same(6, 10) || !same(12, 20)) return false;
  const std::size_t l4 = kIPv4HeaderBytes;
  // UDP: the same ports.
  if (protocol_ == kProtocolUdp) return segments_ < kMaxUdpSegments && same(l4, l4 + 4);
  // TCP: the same header but sequence number, flags and checksum.
  return same(l4, l4 + 4) && same(l4 + 8, l4 + 13) && same(l4 + 14, l4 + 16) && same(l4 + 18, headerBytes_) &&
         get32(p, l4 + 4) == nextSequence_;
}

void SegmentCoalescer::add(base::ByteView packet, const Write& write) {
  const bool udp = joinUdp_ && packet.size() > 9 && packet[9] == kProtocolUdp;
  const std::size_t payload = udp ? joinableUdpPayload(packet) : joinablePayload(packet);
  if (payload > 0 && joins(packet, payload)) {
    held_.insert(held_.end(), packet.end() - static_cast<std::ptrdiff_t>(payload), packet.end());
    if (!udp) held_[kFlagsAt] |= packet[kFlagsAt] & kTcpPsh;
    ++segments_;
  } else {
    flush(write);
    if (payload == 0) {
      write(VirtioNetHeader{}, packet);
      return;
    }
    held_.assign(packet.begin(), packet.end());
    segments_ = 1;
    protocol_ = udp ? kProtocolUdp : kProtocolTcp;
    headerBytes_ = packet.size() - payload;
    segmentBytes_ = payload;
    if (!udp) nextSequence_ = get32(packet, kIPv4HeaderBytes + 4);
  }
  if (udp) {
    closed_ = payload < segmentBytes_;
    return;
  }
  nextSequence_ += static_cast<std::uint32_t>(payload);
  closed_ = payload < segmentBytes_ || (packet[kFlagsAt] & kTcpPsh) != 0;
}

void SegmentCoalescer::flush(const Write& write) {
  if (segments_ == 0) return;
  const std::size_t segments = segments_;
  segments_ = 0;
  if (segments == 1) {
    write(VirtioNetHeader{}, held_);  // unchanged, checksums and all
    return;
  }
  const bool udp = protocol_ == kProtocolUdp;
  const std::size_t l4Bytes = held_.size() - kIPv4HeaderBytes;
  put16(held_, 2, static_cast<std::uint16_t>(held_.size()));
  put16(held_, 10, 0);
  put16(held_, 10, foldComplement(onesSum(base::ByteView(held_).first(kIPv4HeaderBytes))));
  // The run's UDP length: the system gives each datagram its own again.
  if (udp) put16(held_, kIPv4HeaderBytes + kUdpLengthAt, static_cast<std::uint16_t>(l4Bytes));
  // A partial checksum, as the system's own large segments carry: the
  // pseudo-header's folded sum, the rest left to the system.
  const base::ByteView v(held_);
  const std::uint32_t pseudo =
      pseudoHeaderSum(v.subspan(12, 4), v.subspan(16, 4), protocol_, static_cast<std::uint32_t>(l4Bytes));
  const std::size_t checksumAt = udp ? kUdpChecksumAt : kTcpChecksumAt;
  put16(held_, kIPv4HeaderBytes + checksumAt, static_cast<std::uint16_t>(~foldComplement(pseudo)));
  write(VirtioNetHeader{kVirtioNeedsCsum, udp ? kGsoUdpL4 : kGsoTcpV4,
                        static_cast<std::uint16_t>(headerBytes_), static_cast<std::uint16_t>(segmentBytes_),
                        static_cast<std::uint16_t>(kIPv4HeaderBytes), static_cast<std::uint16_t>(checksumAt)},
        held_);
}

}  // namespace vez::tap
