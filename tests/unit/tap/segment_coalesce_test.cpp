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
  base::Bytes p = makePacket(true, true, payload, flags, 12);
  put16(p, 20, port);
  put16(p, 24, static_cast<std::uint16_t>(seq >> 16));
  put16(p, 26, static_cast<std::uint16_t>(seq));
  for (std::size_t i = 52; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(p[i] ^ seq);
  put16(p, 36, 0);
  put16(p, 36, static_cast<std::uint16_t>(~refSum(pseudoAndSegment(p))));
  return p;
}

// Gives the packets consecutive IP ids (as one sender's are) and finishes
// their IPv4 checksums.
std::vector<base::Bytes> numbered(std::vector<base::Bytes> packets) {
  for (std::size_t i = 0; i < packets.size(); ++i) {
    base::Bytes& p = packets[i];
    put16(p, 4, static_cast<std::uint16_t>(100 + i));
    put16(p, 10, 0);
    put16(p, 10, static_cast<std::uint16_t>(~refSum(base::Bytes(p.begin(), p.begin() + 20))));
  }
  return packets;
}

struct CoalesceCase {
  const char* name;
  std::function<std::vector<base::Bytes>()> packets;
  std::vector<std::size_t> writes;  // packets in each write, in order
};

class CoalesceTable : public ::testing::TestWithParam<CoalesceCase> {};

TEST_P(CoalesceTable, JoinsOnlyWhatSplitsBackIntoTheSamePackets) {
  const std::vector<base::Bytes> in = numbered(GetParam().packets());
  std::vector<std::pair<VirtioNetHeader, base::Bytes>> writes;
  SegmentCoalescer coalescer;
  auto write = [&](const VirtioNetHeader& h, base::ByteView p) {
    writes.emplace_back(h, base::Bytes(p.begin(), p.end()));
  };
  for (const auto& p : in) coalescer.add(p, write);
  coalescer.flush(write);

  ASSERT_EQ(writes.size(), GetParam().writes.size());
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
      EXPECT_EQ(header.gsoType, kGsoTcpV4);
      EXPECT_EQ(header.flags, kVirtioNeedsCsum);
      EXPECT_EQ(header.hdrLen, 52);
      EXPECT_EQ(header.gsoSize, in[next].size() - 52);
      EXPECT_EQ(header.csumStart, 20);
      EXPECT_EQ(header.csumOffset, 16);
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
  EXPECT_EQ(next, in.size());
}

std::vector<base::Bytes> run(std::uint32_t seq, std::vector<std::size_t> payloads,
                             std::size_t pushAt = SIZE_MAX) {
  std::vector<base::Bytes> out;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    out.push_back(segmentAt(seq, payloads[i], i == pushAt ? kAck | kPsh : kAck));
    seq += static_cast<std::uint32_t>(payloads[i]);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CoalesceTable,
    ::testing::Values(
        CoalesceCase{"full_segments_and_a_short_tail",
                     [] {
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
                       return std::vector<base::Bytes>{segmentAt(7, 1000), segmentAt(7, 1000, kAck, kPortB),
                                                       segmentAt(1007, 1000)};
                     },
                     {1, 1, 1}},
        CoalesceCase{"damaged_segment_alone",
                     [] {
                       auto packets = run(7, {1000, 1000, 1000, 1000});
                       packets[1][60] ^= 0x40;
                       return packets;
                     },
                     {1, 1, 2}},
        CoalesceCase{"udp_syn_fin_and_no_payload_pass",
                     [] {
                       return std::vector<base::Bytes>{
                           makePacket(true, false, 1000),   segmentAt(7, 0, 0x02), segmentAt(7, 0),
                           segmentAt(7, 1000, kAck | kFin), segmentAt(1007, 1000), segmentAt(2007, 1000)};
                     },
                     {1, 1, 1, 1, 2}},
        CoalesceCase{"at_most_64_kib", [] { return run(7, std::vector<std::size_t>(70, 1000)); }, {65, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vez::tap
