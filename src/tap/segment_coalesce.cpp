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
// An IPv4 packet's length field is 16 bits.
constexpr std::size_t kMaxCoalescedBytes = 65535;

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
  if (foldComplement(onesSum(p.subspan(kIPv4HeaderBytes),
                             pseudoHeaderSum(p.subspan(12, 4), p.subspan(16, 4), kProtocolTcp,
                                             static_cast<std::uint32_t>(p.size() - kIPv4HeaderBytes)))) !=
      0) {
    return 0;
  }
  return p.size() - headers;
}

}  // namespace

bool SegmentCoalescer::joins(base::ByteView p, std::size_t payloadBytes) const {
  if (segments_ == 0 || closed_ || payloadBytes > segmentBytes_) return false;
  if (held_.size() + payloadBytes > kMaxCoalescedBytes || p.size() - payloadBytes != headerBytes_)
    return false;
  const base::ByteView h(held_);
  // Same IP header but length, id and checksum; same TCP header but
  // sequence number, flags and checksum.
  auto same = [&](std::size_t from, std::size_t to) {
    return std::memcmp(&p[from], &h[from], to - from) == 0;
  };
  const std::size_t tcp = kIPv4HeaderBytes;
  return same(0, 2) && same(6, 10) && same(12, 20) && same(tcp, tcp + 4) && same(tcp + 8, tcp + 13) &&
         same(tcp + 14, tcp + 16) && same(tcp + 18, headerBytes_) && get32(p, tcp + 4) == nextSequence_;
}

void SegmentCoalescer::add(base::ByteView packet, const Write& write) {
  const std::size_t payload = joinablePayload(packet);
  if (payload > 0 && joins(packet, payload)) {
    held_.insert(held_.end(), packet.end() - static_cast<std::ptrdiff_t>(payload), packet.end());
    held_[kFlagsAt] |= packet[kFlagsAt] & kTcpPsh;
    ++segments_;
  } else {
    flush(write);
    if (payload == 0) {
      write(VirtioNetHeader{}, packet);
      return;
    }
    held_.assign(packet.begin(), packet.end());
    segments_ = 1;
    headerBytes_ = packet.size() - payload;
    segmentBytes_ = payload;
    nextSequence_ = get32(packet, kIPv4HeaderBytes + 4);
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
  const std::size_t l4Bytes = held_.size() - kIPv4HeaderBytes;
  put16(held_, 2, static_cast<std::uint16_t>(held_.size()));
  put16(held_, 10, 0);
  put16(held_, 10, foldComplement(onesSum(base::ByteView(held_).first(kIPv4HeaderBytes))));
  // A partial checksum, as the system's own large segments carry: the
  // pseudo-header's folded sum, the rest left to the system.
  const base::ByteView v(held_);
  const std::uint32_t pseudo =
      pseudoHeaderSum(v.subspan(12, 4), v.subspan(16, 4), kProtocolTcp, static_cast<std::uint32_t>(l4Bytes));
  put16(held_, kIPv4HeaderBytes + kTcpChecksumAt, static_cast<std::uint16_t>(~foldComplement(pseudo)));
  write(
      VirtioNetHeader{kVirtioNeedsCsum, kGsoTcpV4, static_cast<std::uint16_t>(headerBytes_),
                      static_cast<std::uint16_t>(segmentBytes_), static_cast<std::uint16_t>(kIPv4HeaderBytes),
                      static_cast<std::uint16_t>(kTcpChecksumAt)},
      held_);
}

}  // namespace vez::tap
