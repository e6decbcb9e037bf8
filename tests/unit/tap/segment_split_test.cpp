/*
 * Runs reads, each a VirtioNetHeader followed by a packet, through SegmentSplitter and checks the
 * packets it hands to its callback. One table covers cutting TCP and UDP packets into segments;
 * single tests cover completing a partial checksum, passing finished packets through, refusing
 * malformed reads and withstanding random ones. Results are judged with the checksum and field
 * readers of the support header, not with the splitter's own arithmetic. A refused read has to
 * fail before the first packet is handed over, so an error always comes with no packets.
 */
#include "tap/segment_split.hpp"

#include <gtest/gtest.h>

#include <random>

#include "segment_support.hpp"

namespace vez::tap {
namespace {

using namespace testing;  // NOLINT: the packet builders

struct Output {
  base::Result<std::size_t> result = std::size_t{0};
  std::vector<base::Bytes> packets;
};

// Uses a new splitter for each read and copies the packets out, so that they can be examined after
// split() has returned.
Output runSplit(std::size_t mtu, const base::Bytes& read) {
  SegmentSplitter splitter(mtu);
  Output o;
  o.result = splitter.split(read, [&](base::ByteView p) { o.packets.emplace_back(p.begin(), p.end()); });
  return o;
}

struct SplitCase {
  const char* name;
  bool v4;
  bool tcp;
  std::size_t payload;
  // The segment size asked for in the header. With TCP the splitter may go below it to respect
  // `mtu`.
  std::uint16_t gsoSize;
  std::size_t mtu;
  std::uint8_t flags;
  std::size_t tcpOptions;
  // Also fixes the number of packets expected. A packet without payload still gives one entry,
  // {0}.
  std::vector<std::size_t> sizes;  // payload bytes of each packet
};

class SplitTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTable, PacketsAreWhatADeviceWithoutOffloadsHandsOver) {
  const SplitCase& c = GetParam();
  const base::Bytes big = makePacket(c.v4, c.tcp, c.payload, c.flags, c.tcpOptions);
  // TCP has a type for each IP version, UDP one for both, so for UDP the version has to come from
  // the packet itself.
  const std::uint8_t type = c.tcp ? (c.v4 ? kGsoTcpV4 : kGsoTcpV6) : kGsoUdpL4;
  const std::size_t ip = ipBytesOf(big);
  const std::size_t headers = ip + (c.tcp ? 20 + c.tcpOptions : 8);
  VirtioNetHeader h{kVirtioNeedsCsum,
                    type,
                    static_cast<std::uint16_t>(headers),
                    c.gsoSize,
                    static_cast<std::uint16_t>(ip),
                    static_cast<std::uint16_t>(c.tcp ? 16 : 6)};
  Output out = runSplit(c.mtu, withHeader(h, big));

  ASSERT_TRUE(out.result.ok()) << out.result.message();
  ASSERT_EQ(*out.result, c.sizes.size());
  ASSERT_EQ(out.packets.size(), c.sizes.size());
  base::Bytes payload;
  std::uint32_t seq = kFirstSeq;
  for (std::size_t i = 0; i < out.packets.size(); ++i) {
    const base::Bytes& p = out.packets[i];
    SCOPED_TRACE("packet " + std::to_string(i));
    EXPECT_LE(p.size(), c.mtu);
    EXPECT_EQ(p.size(), headers + c.sizes[i]);
    // Bytes before this offset hold fields that differ per packet, such as the IPv4 length, id and
    // checksum, and are checked one by one below.
    const std::ptrdiff_t kept = c.v4 ? 12 : 6;  // addresses (and next header, hop limit)
    EXPECT_TRUE(
        std::equal(p.begin() + kept, p.begin() + static_cast<std::ptrdiff_t>(ip), big.begin() + kept));
    EXPECT_EQ(p[c.v4 ? 9 : 6], c.tcp ? kTcp : kUdp);
    if (c.v4) {
      EXPECT_EQ(get16(p, 2), p.size());
      // Ids count up modulo 65536: a split into three gives 0xFFFE, 0xFFFF and 0.
      EXPECT_EQ(get16(p, 4), static_cast<std::uint16_t>(kFirstId + i));
      // DF is still set, and neither a fragment offset nor the more-fragments bit appears: these
      // are whole packets, not IP fragments.
      EXPECT_EQ(get16(p, 6), 0x4000);
      EXPECT_TRUE(ipv4ChecksumValid(p));
    } else {
      // IPv6 counts only what follows its fixed 40-byte header.
      EXPECT_EQ(get16(p, 4), p.size() - 40);
    }
    EXPECT_TRUE(l4ChecksumValid(p));
    EXPECT_EQ(get16(p, ip), 40000);
    EXPECT_EQ(get16(p, ip + 2), 5201);
    if (c.tcp) {
      EXPECT_EQ(get32(p, ip + 4), seq);
      const bool first = i == 0, last = i + 1 == out.packets.size();
      // CWR belongs to the first packet alone, FIN and PSH to the last alone, the rest to all.
      // kAll is 0x99, so three packets carry 0x90, 0x10 and 0x19; a single packet is both first
      // and last and keeps 0x99.
      std::uint8_t expect = c.flags;
      if (!last) expect &= static_cast<std::uint8_t>(~(kFin | kPsh));
      if (!first) expect &= static_cast<std::uint8_t>(~kCwr);
      EXPECT_EQ(p[ip + 13], expect);
      EXPECT_TRUE(std::equal(p.begin() + static_cast<std::ptrdiff_t>(ip + 20),
                             p.begin() + static_cast<std::ptrdiff_t>(headers),
                             big.begin() + static_cast<std::ptrdiff_t>(ip + 20)));  // options
    } else {
      EXPECT_EQ(get16(p, ip + 4), p.size() - ip);
      // Zero would mean "no checksum" in UDP, so a sum that comes out as zero has to be sent as
      // 0xFFFF.
      EXPECT_NE(get16(p, ip + 6), 0);
    }
    // Advances modulo 2^32. In the row tcp6_with_options three segments of 1428 bytes make 4284,
    // so the fourth starts at sequence number 188.
    seq += static_cast<std::uint32_t>(p.size() - headers);
    payload.insert(payload.end(), p.begin() + static_cast<std::ptrdiff_t>(headers), p.end());
  }
  // Joined again, the pieces have to give the original payload, with no byte lost, repeated or
  // moved.
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), big.begin() + static_cast<std::ptrdiff_t>(headers),
                         big.end()));
  EXPECT_EQ(payload.size(), c.payload);
}

constexpr std::uint8_t kAll = kAck | kPsh | kFin | kCwr;

// Payload sizes sit around the edges: an exact multiple, one byte over, less than one segment,
// none at all. Odd lengths matter because the checksum pads the last byte to a word. For the MTU
// of 1000 the cut is 1000 - 20 - 32 = 948 bytes, which leaves 3000 - 3 * 948 = 156.
INSTANTIATE_TEST_SUITE_P(
    Segments, SplitTable,
    ::testing::Values(
        SplitCase{"tcp4_with_options", true, true, 4000, 1448, 1500, kAll, 12, {1448, 1448, 1104}},
        SplitCase{"tcp4_odd_tail", true, true, 2897, 1460, 1500, kAck | kPsh, 0, {1460, 1437}},
        SplitCase{"tcp4_one_byte_tail", true, true, 2921, 1460, 1500, kAll, 0, {1460, 1460, 1}},
        SplitCase{"tcp4_exact_multiple", true, true, 2920, 1460, 1500, kAck, 0, {1460, 1460}},
        SplitCase{"tcp4_smaller_than_segment", true, true, 101, 1460, 1500, kAll, 0, {101}},
        SplitCase{"tcp4_no_payload", true, true, 0, 1460, 1500, kAck | kFin, 0, {0}},
        // A segment size the MTU cannot hold: cut to the MTU instead.
        SplitCase{"tcp4_segment_above_mtu", true, true, 3000, 1460, 1000, kAll, 12, {948, 948, 948, 156}},
        SplitCase{"tcp6_with_options", false, true, 5000, 1428, 1500, kAll, 12, {1428, 1428, 1428, 716}},
        SplitCase{"tcp6_odd", false, true, 1441, 1440, 1500, kAck | kPsh, 0, {1440, 1}},
        SplitCase{"udp4", true, false, 3000, 1000, 1500, 0, 0, {1000, 1000, 1000}},
        SplitCase{"udp6_odd_tail", false, false, 2501, 1000, 1500, 0, 0, {1000, 1000, 501}},
        SplitCase{"udp4_single", true, false, 7, 1000, 1500, 0, 0, {7}}),
    [](const auto& info) { return std::string(info.param.name); });

// The system leaves the pseudo-header's sum in the field of a packet it did
// not checksum; the splitter completes it and changes nothing else.
TEST(SegmentSplitter, CompletesPartialChecksums) {
  for (bool v4 : {true, false}) {
    for (bool tcp : {true, false}) {
      for (std::size_t payload : {0u, 1u, 333u, 1200u}) {
        SCOPED_TRACE(std::string(v4 ? "v4 " : "v6 ") + (tcp ? "tcp " : "udp ") + std::to_string(payload));
        base::Bytes p = makePacket(v4, tcp, payload);
        const std::size_t ip = ipBytesOf(p);
        const std::size_t at = ip + (tcp ? 16 : 6);
        put16(p, at, 0);
        base::Bytes pseudo = pseudoAndSegment(p);
        pseudo.resize(pseudo.size() - (p.size() - ip));  // the pseudo-header alone
        // Stored without the final complement. Summing the segment with this value in the field
        // then covers pseudo-header and segment together.
        put16(p, at, refSum(pseudo));
        VirtioNetHeader h{kVirtioNeedsCsum,
                          kGsoNone,
                          0,
                          0,
                          static_cast<std::uint16_t>(ip),
                          static_cast<std::uint16_t>(at - ip)};
        Output out = runSplit(1500, withHeader(h, p));
        ASSERT_TRUE(out.result.ok()) << out.result.message();
        ASSERT_EQ(out.packets.size(), 1u);
        const base::Bytes& q = out.packets[0];
        EXPECT_TRUE(l4ChecksumValid(q));
        // With the partial sum put back, the whole packet has to match the input, including the
        // junk in the IPv4 header checksum, which is not the splitter's to mend here.
        base::Bytes rest = q;
        put16(rest, at, get16(p, at));
        EXPECT_EQ(rest, p);
      }
    }
  }
}

// The junk checksums of makePacket have to survive as well: without the flag asking for it, no
// checksum is computed.
TEST(SegmentSplitter, PassesFinishedPacketsUnchanged) {
  const base::Bytes p = makePacket(true, false, 50);
  Output out = runSplit(1500, withHeader(VirtioNetHeader{}, p));
  ASSERT_TRUE(out.result.ok());
  ASSERT_EQ(out.packets.size(), 1u);
  EXPECT_EQ(out.packets[0], p);
}

struct BadCase {
  const char* name;
  // Called in the loop at the end of the test, while the packets the lambdas capture by reference
  // are still alive.
  std::function<base::Bytes()> read;
};

// Fits a packet without options: 20 + 20 header bytes, and 1460 more fill an MTU of 1500.
VirtioNetHeader tcp4Header(std::uint16_t gsoSize = 1460) {
  return VirtioNetHeader{kVirtioNeedsCsum, kGsoTcpV4, 40, gsoSize, 20, 16};
}

// Takes the packet by value, so the shared original stays intact for the other cases.
base::Bytes mutated(base::Bytes p, std::size_t at, std::uint8_t value) {
  p[at] = value;
  return p;
}

TEST(SegmentSplitter, DropsMalformedReads) {
  const base::Bytes tcp4 = makePacket(true, true, 3000);
  const base::Bytes udp4 = makePacket(true, false, 3000);
  const base::Bytes tcp6 = makePacket(false, true, 3000);
  const std::vector<BadCase> cases = {
      {"short_header", [] { return base::Bytes(9, 0); }},
      {"header_alone", [] { return withHeader(VirtioNetHeader{}, {}); }},
      {"gso_header_alone", [] { return withHeader(tcp4Header(), {}); }},
      {"segment_size_zero", [&] { return withHeader(tcp4Header(0), tcp4); }},
      {"fragmentation_type",
       [&] {
         return withHeader({0, kGsoUdpFragments, 28, 1000, 20, 6}, udp4);
       }},
      {"unknown_type",
       [&] {
         return withHeader({0, 9, 40, 1000, 20, 16}, tcp4);
       }},
      {"tcp4_type_on_ipv6", [&] { return withHeader(tcp4Header(), tcp6); }},
      {"tcp6_type_on_ipv4",
       [&] {
         return withHeader({0, kGsoTcpV6, 40, 1000, 20, 16}, tcp4);
       }},
      {"tcp_type_on_udp", [&] { return withHeader(tcp4Header(), udp4); }},
      {"udp_type_on_tcp",
       [&] {
         return withHeader({0, kGsoUdpL4, 28, 1000, 20, 6}, tcp4);
       }},
      {"udp_segment_above_mtu",
       [&] {
         // 1480 + 28 = 1508 bytes exceed the MTU. Unlike TCP, UDP cannot be cut smaller, since
         // that would change the datagrams the receiver sees.
         return withHeader({0, kGsoUdpL4, 28, 1480, 20, 6}, udp4);
       }},
      {"not_ip", [&] { return withHeader(tcp4Header(), mutated(tcp4, 0, 0x55)); }},
      {"ipv4_header_length_4", [&] { return withHeader(tcp4Header(), mutated(tcp4, 0, 0x44)); }},
      {"ipv4_header_past_end",
       [&] { return withHeader(tcp4Header(), base::Bytes(tcp4.begin(), tcp4.begin() + 20)); }},
      {"ipv4_options_past_end",
       [&] {
         base::Bytes p(tcp4.begin(), tcp4.begin() + 30);
         // Header length 15 claims 60 bytes where only 30 exist.
         p[0] = 0x4F;
         return withHeader(tcp4Header(), p);
       }},
      {"ipv4_length_past_read", [&] { return withHeader(tcp4Header(), mutated(tcp4, 2, 0xFF)); }},
      {"ipv4_length_below_header",
       [&] { return withHeader(tcp4Header(), mutated(mutated(tcp4, 2, 0), 3, 10)); }},
      {"ipv4_fragment", [&] { return withHeader(tcp4Header(), mutated(tcp4, 6, 0x20)); }},
      {"ipv6_truncated",
       [&] {
         return withHeader({0, kGsoTcpV6, 60, 1000, 40, 16}, base::Bytes(tcp6.begin(), tcp6.begin() + 39));
       }},
      {"ipv6_length_past_read",
       [&] {
         return withHeader({0, kGsoTcpV6, 60, 1000, 40, 16}, mutated(tcp6, 4, 0xFF));
       }},
      {"tcp_header_truncated",
       [&] {
         base::Bytes p(tcp4.begin(), tcp4.begin() + 30);
         // The IPv4 length is made to agree with the 30 bytes, so that the read gets past that
         // check and fails for having 10 bytes of TCP header.
         p[2] = 0;
         p[3] = 30;
         return withHeader(tcp4Header(), p);
       }},
      {"tcp_offset_past_end",
       [&] {
         base::Bytes p(tcp4.begin(), tcp4.begin() + 44);
         p[2] = 0;
         p[3] = 44;
         // The data offset claims a 60-byte TCP header; 24 bytes follow the IP header.
         p[32] = 0xF0;
         return withHeader(tcp4Header(), p);
       }},
      {"tcp_offset_below_minimum", [&] { return withHeader(tcp4Header(), mutated(tcp4, 32, 0x40)); }},
      {"checksum_start_past_end",
       [&] {
         return withHeader({kVirtioNeedsCsum, kGsoNone, 0, 0, 4000, 6}, udp4);
       }},
      {"checksum_field_past_end",
       [&] {
         // 20 + 3007 is the last byte of the 3028, so the first half of the two-byte field fits
         // and the second does not.
         return withHeader(
             {kVirtioNeedsCsum, kGsoNone, 0, 0, 20, static_cast<std::uint16_t>(udp4.size() - 21)}, udp4);
       }},
  };
  for (const auto& c : cases) {
    Output out = runSplit(1500, c.read());
    EXPECT_FALSE(out.result.ok()) << c.name;
    EXPECT_TRUE(out.packets.empty()) << c.name;
  }
}

// Device input is untrusted: any bytes at all give packets within bounds or
// an error, never a crash (the sanitizer build checks the reads).
TEST(SegmentSplitter, SurvivesRandomisedReads) {
  // The fixed seed makes every run use the same reads, so a failure can be repeated.
  std::mt19937 rng(14);
  const std::vector<base::Bytes> seeds = {
      withHeader(tcp4Header(), makePacket(true, true, 3000, kAll, 12)),
      withHeader({kVirtioNeedsCsum, kGsoTcpV6, 60, 1000, 40, 16}, makePacket(false, true, 2000)),
      withHeader({kVirtioNeedsCsum, kGsoUdpL4, 28, 500, 20, 6}, makePacket(true, false, 1800)),
  };
  // Shared by all rounds, unlike in runSplit, so a read also meets whatever state the earlier ones
  // left.
  SegmentSplitter splitter(1280);
  for (int round = 0; round < 3000; ++round) {
    base::Bytes read = seeds[static_cast<std::size_t>(round) % seeds.size()];
    // Any length from zero to the full read, so cuts fall inside headers as well as payload.
    read.resize(rng() % (read.size() + 1));
    // Writes one to four random bytes, all within the first 80, where the headers lie and a change
    // has the most effect.
    for (int flips = static_cast<int>(rng() % 4); flips >= 0 && !read.empty(); --flips) {
      read[rng() % std::min<std::size_t>(read.size(), 80)] = static_cast<std::uint8_t>(rng());
    }
    std::size_t count = 0;
    auto result = splitter.split(read, [&](base::ByteView p) {
      ++count;
      // A read turned into one without segmentation may pass whole, so the bound is the larger of
      // MTU and read.
      EXPECT_LE(p.size(), std::max<std::size_t>(1280, read.size()));
    });
    EXPECT_EQ(count, result.ok() ? *result : 0);
    EXPECT_LE(count, read.size());
  }
}

}  // namespace
}  // namespace vez::tap
