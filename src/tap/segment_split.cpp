/*
 * Turns one device read into finished IP packets. split() decodes the leading virtio header and
 * takes one of three paths: a segmentation type goes through layoutOf() and then segment(), an
 * unfinished checksum goes through completeChecksum(), and a packet with neither is passed on as
 * it came. layoutOf() does the bounds checking, and segment() relies on it without checking again.
 * Both paths that build packets write into packet_, so its contents last only until the next one
 * is built.
 */
#include "tap/segment_split.hpp"

#include <algorithm>

#include "base/byte_reader.hpp"
#include "base/byte_writer.hpp"
#include "tap/checksum.hpp"
#include "tap/segment_fields.hpp"

namespace vez::tap {

namespace {

using namespace segment;  // NOLINT: the header fields

constexpr std::size_t kIPv6HeaderBytes = 40;
constexpr std::size_t kUdpHeaderBytes = 8;
constexpr std::size_t kUdpChecksumAt = 6;
// A computed UDP checksum of 0 is sent as all ones (0 means "none").
constexpr std::uint16_t kChecksumZeroSubstitute = 0xFFFF;

base::Error malformed(const char* what) { return base::makeError(std::string("offloaded read: ") + what); }

}  // namespace

std::optional<VirtioNetHeader> readVirtioNetHeader(base::ByteView bytes) {
  base::ByteReader r(bytes);
  auto flags = r.u8();
  auto gsoType = r.u8();
  auto hdrLen = r.u16le();
  auto gsoSize = r.u16le();
  auto csumStart = r.u16le();
  auto csumOffset = r.u16le();
  if (!csumOffset) return std::nullopt;  // each read fails once one has
  return VirtioNetHeader{*flags, *gsoType, *hdrLen, *gsoSize, *csumStart, *csumOffset};
}

// Field order and widths mirror readVirtioNetHeader(); a change to one has to be made in the
// other.
void writeVirtioNetHeader(const VirtioNetHeader& header, base::Bytes& out) {
  base::ByteWriter w(out);
  w.u8(header.flags);
  w.u8(header.gsoType);
  w.u16le(header.hdrLen);
  w.u16le(header.gsoSize);
  w.u16le(header.csumStart);
  w.u16le(header.csumOffset);
}

// Where the parts of a large segment are, all checked against the packet.
struct SegmentSplitter::Layout {
  bool v4 = true;
  bool tcp = true;
  std::uint8_t protocol = 0;
  std::size_t ipBytes = 0;       // IP header, options included
  std::size_t headerBytes = 0;   // IP + TCP/UDP headers, copied into every packet
  std::size_t totalBytes = 0;    // the IP packet's own length; bytes behind it are ignored
  std::size_t segmentBytes = 0;  // payload bytes per packet but the last
};

// Reserving up front lets segment() refill the buffer for each packet without reallocating.
SegmentSplitter::SegmentSplitter(std::size_t maxPacketBytes) : maxPacketBytes_(maxPacketBytes) {
  packet_.reserve(maxPacketBytes_);
}

// Header lengths are worked out from the packet's own fields; hdrLen is not consulted. segment()
// runs only once this has succeeded, so an error here means that no packet has gone out.
base::Result<SegmentSplitter::Layout> SegmentSplitter::layoutOf(const VirtioNetHeader& header,
                                                                base::ByteView packet) const {
  if (header.gsoSize == 0) return malformed("segment size 0");
  if (packet.empty()) return malformed("no packet");
  Layout l;
  const int version = packet[0] >> 4;
  if (version == 4) {
    if (packet.size() < kIPv4MinHeaderBytes) return malformed("short IPv4 header");
    // The low nibble counts 4-byte words: a first byte of 0x45 gives 5 * 4 = 20 bytes, and 0x46
    // gives 24 with options.
    l.ipBytes = std::size_t{packet[0] & 0x0Fu} * 4;
    l.totalBytes = get16(packet, 2);
    if (l.ipBytes < kIPv4MinHeaderBytes || l.ipBytes > packet.size())
      return malformed("bad IPv4 header length");
    if ((get16(packet, 6) & kIPv4FragmentBits) != 0) return malformed("fragment");
    l.protocol = packet[9];
  } else if (version == 6) {
    if (packet.size() < kIPv6HeaderBytes) return malformed("short IPv6 header");
    l.v4 = false;
    l.ipBytes = kIPv6HeaderBytes;
    // Unlike IPv4's total length, this field leaves out the fixed header: a value of 1460 means a
    // packet of 1500 bytes.
    l.totalBytes = kIPv6HeaderBytes + get16(packet, 4);
    l.protocol = packet[6];  // extension headers are not segmented by the system
  } else {
    return malformed("not IP");
  }
  if (l.totalBytes < l.ipBytes || l.totalBytes > packet.size()) return malformed("bad IP length");

  // ECN is a modifier bit on top of the type, so 0x81 is handled as plain TCP over IPv4.
  const std::uint8_t type = header.gsoType & static_cast<std::uint8_t>(~kGsoEcn);
  const bool tcpType = (type == kGsoTcpV4 && l.v4) || (type == kGsoTcpV6 && !l.v4);
  if (tcpType && l.protocol == kProtocolTcp) {
    if (l.totalBytes < l.ipBytes + kTcpMinHeaderBytes) return malformed("short TCP header");
    const std::size_t tcpBytes = static_cast<std::size_t>(packet[l.ipBytes + 12] >> 4) * 4;
    if (tcpBytes < kTcpMinHeaderBytes || l.ipBytes + tcpBytes > l.totalBytes)
      return malformed("bad TCP header");
    l.headerBytes = l.ipBytes + tcpBytes;
  } else if (type == kGsoUdpL4 && l.protocol == kProtocolUdp) {
    if (l.totalBytes < l.ipBytes + kUdpHeaderBytes) return malformed("short UDP header");
    l.tcp = false;
    l.headerBytes = l.ipBytes + kUdpHeaderBytes;
  } else {
    return malformed("segmentation type does not match the packet");
  }
  // Past this check at least one payload byte fits behind the headers, so the subtraction below
  // cannot wrap. As gsoSize is not 0 either, segmentBytes is at least 1 and the loop in segment()
  // advances.
  if (l.headerBytes >= maxPacketBytes_) return malformed("headers fill the MTU");
  // With 40 header bytes and a limit of 1400, a TCP segment size of 1460 is lowered to 1360.
  if (l.tcp) {
    // TCP may be cut anywhere; the system's size already fits the MTU.
    l.segmentBytes = std::min<std::size_t>(header.gsoSize, maxPacketBytes_ - l.headerBytes);
  } else {
    // Each UDP segment is a datagram of its own: it cannot be cut smaller.
    if (l.headerBytes + header.gsoSize > maxPacketBytes_) return malformed("UDP segment above the MTU");
    l.segmentBytes = header.gsoSize;
  }
  return l;
}

// Each packet is a copy of the original headers plus the next slice of payload, with lengths, id,
// sequence number, flags and checksums then rewritten. For example, 3000 payload bytes at 1460 per
// packet give slices of 1460, 1460 and 80, with sequence numbers raised by 0, 1460 and 2920, and a
// count of 3.
std::size_t SegmentSplitter::segment(const Layout& l, base::ByteView packet,
                                     const std::function<void(base::ByteView)>& out) {
  const base::ByteView payload = packet.subspan(l.headerBytes, l.totalBytes - l.headerBytes);
  const std::uint16_t firstId = l.v4 ? get16(packet, 4) : 0;
  const std::uint32_t firstSeq = l.tcp ? get32(packet, l.ipBytes + 4) : 0;
  // Source and destination addresses lie next to each other: at 12 and 16 in IPv4, at 8 and 24 in
  // IPv6.
  const std::size_t addressAt = l.v4 ? 12 : 8;
  const std::size_t addressBytes = l.v4 ? 4 : 16;
  std::size_t count = 0;
  std::size_t offset = 0;
  // The body runs once even for an empty payload, so a segment of headers alone still yields one
  // packet.
  do {
    const std::size_t n = std::min(l.segmentBytes, payload.size() - offset);
    const bool first = offset == 0;
    const bool last = offset + n == payload.size();
    packet_.assign(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(l.headerBytes));
    packet_.insert(packet_.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset),
                   payload.begin() + static_cast<std::ptrdiff_t>(offset + n));
    const std::size_t length = packet_.size();
    const std::size_t l4Bytes = length - l.ipBytes;
    if (l.v4) {
      put16(packet_, 2, static_cast<std::uint16_t>(length));
      // Consecutive ids keep the packets distinct; the cast lets them wrap from 65535 to 0.
      put16(packet_, 4, static_cast<std::uint16_t>(firstId + count));
      put16(packet_, 10, 0);
      put16(packet_, 10, foldComplement(onesSum(base::ByteView(packet_).first(l.ipBytes))));
    } else {
      put16(packet_, 4, static_cast<std::uint16_t>(l4Bytes));
    }
    std::size_t checksumAt = l.ipBytes;
    if (l.tcp) {
      put32(packet_, l.ipBytes + 4, firstSeq + static_cast<std::uint32_t>(offset));
      std::uint8_t& flags = packet_[l.ipBytes + kTcpFlagsAt];
      // FIN and PSH apply to the end of the data, so only the last packet keeps them; CWR is a
      // one-time signal and stays on the first alone.
      if (!last) flags &= static_cast<std::uint8_t>(~(kTcpFin | kTcpPsh));
      if (!first) flags &= static_cast<std::uint8_t>(~kTcpCwr);
      checksumAt += kTcpChecksumAt;
    } else {
      put16(packet_, l.ipBytes + 4, static_cast<std::uint16_t>(l4Bytes));
      checksumAt += kUdpChecksumAt;
    }
    // The copied field still holds the large segment's value, which would be counted into the new
    // sum if it were not cleared first.
    put16(packet_, checksumAt, 0);
    const base::ByteView view(packet_);
    const std::uint32_t pseudo = pseudoHeaderSum(view.subspan(addressAt, addressBytes),
                                                 view.subspan(addressAt + addressBytes, addressBytes),
                                                 l.protocol, static_cast<std::uint32_t>(l4Bytes));
    std::uint16_t checksum = foldComplement(onesSum(view.subspan(l.ipBytes), pseudo));
    if (!l.tcp && checksum == 0) checksum = kChecksumZeroSubstitute;
    put16(packet_, checksumAt, checksum);
    out(packet_);
    ++count;
    offset += n;
  } while (offset < payload.size());
  return count;
}

base::Status SegmentSplitter::completeChecksum(const VirtioNetHeader& header, base::ByteView packet) {
  // The system left the pseudo-header's sum in the field: the checksum is
  // the complement of the sum from csumStart to the end.
  const std::size_t start = header.csumStart;
  const std::size_t at = start + header.csumOffset;
  if (start > packet.size() || at + 2 > packet.size()) return malformed("checksum outside the packet");
  packet_.assign(packet.begin(), packet.end());
  // Here the field is summed as it stands, not cleared as in segment(), because the value in it is
  // the pseudo-header's contribution.
  std::uint16_t checksum = foldComplement(onesSum(base::ByteView(packet_).subspan(start)));
  if (checksum == 0) checksum = kChecksumZeroSubstitute;
  put16(packet_, at, checksum);
  return {};
}

base::Result<std::size_t> SegmentSplitter::split(base::ByteView read,
                                                 const std::function<void(base::ByteView)>& out) {
  auto header = readVirtioNetHeader(read);
  if (!header) return malformed("short virtio header");
  const base::ByteView packet = read.subspan(kVirtioNetHeaderBytes);
  // This path ignores the header's checksum flag and positions, since segment() computes every
  // checksum from scratch.
  if ((header->gsoType & static_cast<std::uint8_t>(~kGsoEcn)) != kGsoNone) {
    auto layout = layoutOf(*header, packet);
    if (!layout) return layout.error();
    return segment(*layout, packet, out);
  }
  if (packet.empty()) return malformed("no packet");
  if ((header->flags & kVirtioNeedsCsum) == 0) {
    out(packet);
    return std::size_t{1};
  }
  auto done = completeChecksum(*header, packet);
  if (!done) return done.error();
  out(packet_);
  return std::size_t{1};
}

}  // namespace vez::tap
