/*
 * Feeds lists of IPv4 packets to a SegmentCoalescer and checks which of them share a write and
 * that joining loses nothing. The builders finish the TCP or UDP checksum, numbered() then sets IP
 * ids and header checksums, and a table row states how many packets each write should hold. A
 * write of several packets is cut again by SegmentSplitter and has to give back exactly the
 * packets that went in, so a failure can lie in either class. Packets may be held back for
 * joining, so flush() has to follow the last add().
 */
#include "tap/segment_coalesce.hpp"

#include <gtest/gtest.h>

#include "segment_support.hpp"

namespace vez::tap {
namespace {

using namespace testing;  // NOLINT: the packet builders

constexpr std::uint16_t kPortA = 40000;
constexpr std::uint16_t kPortB = 40001;

// A TCP/IPv4 segment as it arrives from a peer: 12 bytes of options,
// payload bytes depending on the sequence number, checksums correct.
base::Bytes segmentAt(std::uint32_t seq, std::size_t payload, std::uint8_t flags = kAck,
                      std::uint16_t port = kPortA) {
  // makePacket leaves junk in the checksum fields. The TCP one is finished below, after the bytes
  // it covers are final; the IPv4 one waits for numbered().
  base::Bytes p = makePacket(true, true, payload, flags, 12);
  put16(p, 20, port);
  put16(p, 24, static_cast<std::uint16_t>(seq >> 16));
  put16(p, 26, static_cast<std::uint16_t>(seq));
  // Mixes the low byte of the sequence number into the payload, so neighbours in a run differ and
  // a swapped segment shows: 7 gives 0x07, 1007 gives 0xEF.
  for (std::size_t i = 52; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(p[i] ^ seq);
  // The sum runs over its own field too, so the field has to be zero meanwhile. It lies 16 bytes
  // into the TCP header, which starts at 20.
  put16(p, 36, 0);
  put16(p, 36, static_cast<std::uint16_t>(~refSum(pseudoAndSegment(p))));
  return p;
}

// A UDP/IPv4 datagram from a peer: payload bytes depending on `mark`, the
// checksum correct (a sum of zero is sent as all ones, as UDP does).
base::Bytes datagram(std::size_t payload, std::uint8_t mark = 1, std::uint16_t port = kPortA) {
  base::Bytes p = makePacket(true, false, payload);
  put16(p, 20, port);
  for (std::size_t i = 28; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(p[i] ^ mark);
  put16(p, 26, 0);
  const auto sum = static_cast<std::uint16_t>(~refSum(pseudoAndSegment(p)));
  put16(p, 26, sum == 0 ? 0xFFFF : sum);
  return p;
}

// Marks count from 1, so datagrams of equal size still differ in content and a wrong order fails
// the comparison.
std::vector<base::Bytes> datagrams(std::vector<std::size_t> payloads) {
  std::vector<base::Bytes> out;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    out.push_back(datagram(payloads[i], static_cast<std::uint8_t>(i + 1)));
  }
  return out;
}

// Gives the packets consecutive IP ids (as one sender's are) and finishes
// their IPv4 checksums.
std::vector<base::Bytes> numbered(std::vector<base::Bytes> packets) {
  for (std::size_t i = 0; i < packets.size(); ++i) {
    base::Bytes& p = packets[i];
    // The splitter counts ids up from the first packet of a run, so only consecutive ids come back
    // equal. The id is covered by the header checksum and must be set before it.
    put16(p, 4, static_cast<std::uint16_t>(100 + i));
    put16(p, 10, 0);
    // Sums the 20 header bytes alone: payload damage done by a table row stays visible in the TCP
    // or UDP checksum.
    put16(p, 10, static_cast<std::uint16_t>(~refSum(base::Bytes(p.begin(), p.begin() + 20))));
  }
  return packets;
}

struct CoalesceCase {
  const char* name;
  std::function<std::vector<base::Bytes>()> packets;
  // The counts add up to the number of packets: {2, 1} means the first two joined and the third
  // alone.
  std::vector<std::size_t> writes;  // packets in each write, in order
  bool joinUdp = false;             // the device takes UDP segmentation
};

class CoalesceTable : public ::testing::TestWithParam<CoalesceCase> {};

TEST_P(CoalesceTable, JoinsOnlyWhatSplitsBackIntoTheSamePackets) {
  const std::vector<base::Bytes> in = numbered(GetParam().packets());
  std::vector<std::pair<VirtioNetHeader, base::Bytes>> writes;
  SegmentCoalescer coalescer(GetParam().joinUdp);
  auto write = [&](const VirtioNetHeader& h, base::ByteView p) {
    writes.emplace_back(h, base::Bytes(p.begin(), p.end()));
  };
  for (const auto& p : in) coalescer.add(p, write);
  coalescer.flush(write);

  ASSERT_EQ(writes.size(), GetParam().writes.size());
  // Index in `in` of the first packet of the current write. Writes have to keep the input order,
  // so it advances by each write's count.
  std::size_t next = 0;
  for (std::size_t w = 0; w < writes.size(); ++w) {
    SCOPED_TRACE("write " + std::to_string(w));
    const auto& [header, packet] = writes[w];
    const std::size_t count = GetParam().writes[w];
    if (count == 1) {
      EXPECT_EQ(header.gsoType, kGsoNone);
      EXPECT_EQ(header.flags, 0);
      EXPECT_EQ(packet, in[next]);
    } else {
      const bool udp = in[next][9] == kUdp;
      const std::size_t headers = udp ? 28 : 52;
      EXPECT_EQ(header.gsoType, udp ? kGsoUdpL4 : kGsoTcpV4);
      EXPECT_EQ(header.flags, kVirtioNeedsCsum);
      EXPECT_EQ(header.hdrLen, headers);
      // The splitter cuts at the first packet's payload size, so within a run only the last packet
      // may be shorter.
      EXPECT_EQ(header.gsoSize, in[next].size() - headers);
      EXPECT_EQ(header.csumStart, 20);
      EXPECT_EQ(header.csumOffset, udp ? 6 : 16);
      if (udp) {
        // Payloads of 64, 64, 64, 64 and 30 bytes give 286 + 8 = 294, not the 72 of the first
        // datagram.
        EXPECT_EQ(get16(packet, 24), packet.size() - 20) << "the run's UDP length";
      }
      EXPECT_TRUE(ipv4ChecksumValid(packet));
      // What the system makes of it when it segments again: the originals.
      std::vector<base::Bytes> again;
      SegmentSplitter splitter(1500);
      auto split = splitter.split(withHeader(header, packet),
                                  [&](base::ByteView p) { again.emplace_back(p.begin(), p.end()); });
      ASSERT_TRUE(split.ok()) << split.message();
      EXPECT_EQ(again, std::vector<base::Bytes>(in.begin() + static_cast<std::ptrdiff_t>(next),
                                                in.begin() + static_cast<std::ptrdiff_t>(next + count)));
    }
    next += count;
  }
  // Fails if the writes account for fewer or more packets than were added.
  EXPECT_EQ(next, in.size());
}

// Each segment starts where the one before it ended. The default `pushAt` matches no index, so no
// segment carries PSH.
std::vector<base::Bytes> run(std::uint32_t seq, std::vector<std::size_t> payloads,
                             std::size_t pushAt = SIZE_MAX) {
  std::vector<base::Bytes> out;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    out.push_back(segmentAt(seq, payloads[i], i == pushAt ? kAck | kPsh : kAck));
    seq += static_cast<std::uint32_t>(payloads[i]);
  }
  return out;
}

// Two rows pin the caps. A 66th segment of 1000 bytes would make 52 + 66000 bytes, above the 65535
// an IPv4 length can hold, so 70 segments go out as 65 and 5. Seventy datagrams of 64 bytes are
// far below that and split at 64 by count.
INSTANTIATE_TEST_SUITE_P(
    Runs, CoalesceTable,
    ::testing::Values(
        CoalesceCase{"full_segments_and_a_short_tail",
                     [] {
                       // The fifth segment starts at 0xFFFFFFA0, 96 bytes before the sequence
                       // number wraps, and still has to join.
                       return run(kFirstSeq, {1000, 1000, 1000, 1000, 501});
                     },
                     {5}},
        CoalesceCase{"push_ends_a_run",
                     [] {
                       return run(7, {1000, 1000, 1000, 1000}, 1);
                     },
                     {2, 2}},
        CoalesceCase{"short_segment_ends_a_run",
                     [] {
                       return run(7, {1000, 600, 1000});
                     },
                     {2, 1}},
        CoalesceCase{"larger_segment_starts_a_run",
                     [] {
                       return run(7, {600, 1000, 1000});
                     },
                     {1, 2}},
        CoalesceCase{"gap_in_sequence",
                     [] {
                       return std::vector<base::Bytes>{segmentAt(7, 1000), segmentAt(2007, 1000)};
                     },
                     {1, 1}},
        CoalesceCase{"retransmission",
                     [] {
                       return std::vector<base::Bytes>{segmentAt(7, 1000), segmentAt(7, 1000)};
                     },
                     {1, 1}},
        CoalesceCase{"other_flow_between",
                     [] {
                       // The third segment continues the first, yet the other port between them
                       // has already ended that run.
                       return std::vector<base::Bytes>{segmentAt(7, 1000), segmentAt(7, 1000, kAck, kPortB),
                                                       segmentAt(1007, 1000)};
                     },
                     {1, 1, 1}},
        CoalesceCase{"damaged_segment_alone",
                     [] {
                       auto packets = run(7, {1000, 1000, 1000, 1000});
                       // Flips a payload bit after the checksum was made. Segment 0 is left alone
                       // too, as its successor cannot join.
                       packets[1][60] ^= 0x40;
                       return packets;
                     },
                     {1, 1, 2}},
        CoalesceCase{"udp_syn_fin_and_no_payload_pass",
                     [] {
                       // The FIN segment is followed by its direct continuation at 1007, which
                       // must start a run of its own and not join it.
                       return std::vector<base::Bytes>{
                           makePacket(true, false, 1000),   segmentAt(7, 0, 0x02), segmentAt(7, 0),
                           segmentAt(7, 1000, kAck | kFin), segmentAt(1007, 1000), segmentAt(2007, 1000)};
                     },
                     {1, 1, 1, 1, 2}},
        CoalesceCase{"at_most_64_kib", [] { return run(7, std::vector<std::size_t>(70, 1000)); }, {65, 5}},
        CoalesceCase{"udp_equal_datagrams_and_a_short_tail",
                     [] {
                       return datagrams({64, 64, 64, 64, 30});
                     },
                     {5},
                     true},
        CoalesceCase{"udp_short_datagram_ends_a_run_larger_starts_one",
                     [] {
                       return datagrams({64, 30, 64, 1400, 1400});
                     },
                     {2, 1, 2},
                     true},
        CoalesceCase{
            "udp_other_flow_between",
            [] {
              return std::vector<base::Bytes>{datagram(64), datagram(64, 2, kPortB), datagram(64, 3)};
            },
            {1, 1, 1},
            true},
        CoalesceCase{"udp_damaged_or_without_checksum_alone",
                     [] {
                       auto packets = datagrams({64, 64, 64, 64, 64, 64});
                       packets[1][40] ^= 0x40;
                       put16(packets[3], 26, 0);  // no checksum: nothing to vouch for it
                       return packets;
                     },
                     {1, 1, 1, 1, 2},
                     true},
        CoalesceCase{"udp_at_most_64_datagrams",
                     [] { return datagrams(std::vector<std::size_t>(70, 64)); },
                     {64, 6},
                     true},
        CoalesceCase{"udp_then_tcp",
                     [] {
                       // A change of protocol ends the run, and both runs keep their own kind of
                       // header.
                       auto packets = datagrams({64, 64});
                       for (auto& p : run(7, {1000, 1000})) packets.push_back(p);
                       return packets;
                     },
                     {2, 2},
                     true},
        CoalesceCase{"udp_written_alone_without_udp_segmentation",
                     [] {
                       return datagrams({64, 64, 64});
                     },
                     {1, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vez::tap
