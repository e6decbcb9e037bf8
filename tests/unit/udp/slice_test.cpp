/*
 * Checks how a byte string is cut into framed datagrams and how a slice's header is read back.
 * sendFramed is driven with a callable in place of a socket, which either keeps the datagrams or
 * fails on purpose, and peek() on the SequenceCounter shows whether a code was taken. The cases
 * lie on both sides of the one-datagram limit and of the fifteen-slice limit, and go on to a
 * failed send, the wrap of the one-byte code and headers too short to hold every field.
 */
#include "udp/slice.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vez::udp {
namespace {

base::Bytes pattern(std::size_t n) {
  base::Bytes out(n);
  // 7 is odd, so the values repeat only after 256 bytes. A slice starts 1448 bytes after the one
  // before, which is 168 into that cycle, so swapped slices would show.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return out;
}

// Captures what sendFramed hands to the socket.
struct Capture {
  std::vector<base::Bytes> datagrams;
  base::Result<std::size_t> operator()(const OutgoingDatagram& d) {
    // Joined into bytes of its own, so the capture can be read after sendFramed has returned.
    datagrams.push_back(d.join());
    return d.size();
  }
};

struct CutCase {
  std::size_t length;
  std::vector<std::size_t> sizes;  // datagram sizes, header included
  base::Bytes firstHeader;         // sequence code byte written as 0xCC
  // Slices count from 1: the last of two carries 0x22, the last of fifteen 0xFF. An uncut string
  // has 0 here.
  std::uint8_t lastByte3;
};

// Headers worked out by hand: bytes 0-1 = L + 4, 2 = code, 3 = T<<4|i, 4-5 = L.
const CutCase kCutCases[] = {
    {0, {6}, {0x00, 0x04, 0x00, 0x00, 0x00, 0x00}, 0x00},
    {1448, {1454}, {0x05, 0xAC, 0x00, 0x00, 0x05, 0xA8}, 0x00},
    {1449, {1454, 7}, {0x05, 0xAD, 0xCC, 0x21, 0x05, 0xA9}, 0x22},
    {3000, {1454, 1454, 110}, {0x0B, 0xBC, 0xCC, 0x31, 0x0B, 0xB8}, 0x33},
    {21720, std::vector<std::size_t>(15, 1454), {0x54, 0xDC, 0xCC, 0xF1, 0x54, 0xD8}, 0xFF},
};

class CutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutTest, HeadersSizesAndCodeMatchHandWorkedValues) {
  const auto& c = GetParam();
  SequenceCounter codes;
  // Uses up codes 0 to 0xCB, so the next one handed out is the 0xCC written in the expected
  // headers.
  for (int i = 0; i < 0xCC; ++i) codes.take();
  const auto payload = pattern(c.length);
  Capture capture;
  auto sent = sendFramed(payload, codes, capture);
  ASSERT_TRUE(sent.ok()) << sent.message();

  const bool cut = c.sizes.size() > 1;
  EXPECT_EQ(codes.peek(), cut ? 0xCD : 0xCC) << "only cut strings take a code";
  // ASSERT, because the loop below indexes the captured datagrams by c.sizes.
  ASSERT_EQ(capture.datagrams.size(), c.sizes.size());
  std::size_t total = 0;
  base::Bytes joined;
  for (std::size_t i = 0; i < c.sizes.size(); ++i) {
    const auto& d = capture.datagrams[i];
    EXPECT_EQ(d.size(), c.sizes[i]) << "datagram " << i;
    // Every datagram repeats bytes 0-2 and 4-5 of the first; byte 3 counts up.
    EXPECT_EQ(base::Bytes(d.begin(), d.begin() + 3),
              base::Bytes(c.firstHeader.begin(), c.firstHeader.begin() + 3));
    EXPECT_EQ(base::Bytes(d.begin() + 4, d.begin() + 6),
              base::Bytes(c.firstHeader.begin() + 4, c.firstHeader.end()));
    total += d.size();
    joined.insert(joined.end(), d.begin() + 6, d.end());
  }
  EXPECT_EQ(base::Bytes(capture.datagrams[0].begin(), capture.datagrams[0].begin() + 6), c.firstHeader);
  EXPECT_EQ(capture.datagrams.back()[3], c.lastByte3);
  // The result counts headers too: 3000 bytes in three datagrams give 3018.
  EXPECT_EQ(*sent, total);
  EXPECT_EQ(joined, payload);
}

INSTANTIATE_TEST_SUITE_P(Lengths, CutTest, ::testing::ValuesIn(kCutCases), [](const auto& info) {
  // Appended, not "L" + text: g++ 12 at -O3 warns falsely (-Wrestrict) on the latter.
  std::string name(1, 'L');
  return name.append(std::to_string(info.param.length));
});

TEST(Cut, StringLongerThanFifteenSlicesIsRefusedBeforeAnythingIsSent) {
  SequenceCounter codes;
  Capture capture;
  // Fifteen slices of 1448 bytes hold 21720, so this string is one byte too long.
  auto sent = sendFramed(pattern(kMaxByteStringBytes + 1), codes, capture);
  ASSERT_FALSE(sent.ok());
  EXPECT_NE(sent.message().find("21721"), std::string::npos) << sent.message();
  EXPECT_TRUE(capture.datagrams.empty());
  EXPECT_EQ(codes.peek(), 0) << "a refused string takes no code";
}

TEST(Cut, FailedSendStopsTheCutButTheCodeStaysTaken) {
  SequenceCounter codes;
  int calls = 0;
  auto failSecond = [&](const OutgoingDatagram& d) -> base::Result<std::size_t> {
    // 4000 bytes need three slices, so the failure falls in the middle of the string.
    if (++calls == 2) return base::makeError("network is unreachable");
    return d.size();
  };
  auto sent = sendFramed(pattern(4000), codes, failSecond);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.message(), "network is unreachable");
  EXPECT_EQ(calls, 2) << "the third slice is never built";
  EXPECT_EQ(codes.peek(), 1);
}

TEST(Cut, SequenceCodeWrapsAfter256CutStrings) {
  SequenceCounter codes;
  Capture capture;
  const auto payload = pattern(1449);
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(sendFramed(payload, codes, capture).ok());
  EXPECT_EQ(codes.peek(), 0);
  EXPECT_EQ(capture.datagrams[0][2], 0);
  // Each string makes two datagrams, so string 255 starts at index 510.
  EXPECT_EQ(capture.datagrams[2 * 255][2], 255);
}

struct AccessorCase {
  base::Bytes bytes;
  std::uint8_t code, total, index;
  std::uint16_t length;
  std::size_t dataSize;
};

TEST(UdpSlice, AccessorsAreSafeOnShortInput) {
  // Each field reads as 0 until its bytes are there. Byte 3 = 0x3A splits into total 3 and index
  // 10, and the length needs both bytes 4 and 5, high byte first.
  const AccessorCase cases[] = {
      {{}, 0, 0, 0, 0, 0},
      {{0x01, 0x02}, 0, 0, 0, 0, 0},
      {{0x01, 0x02, 0x07}, 7, 0, 0, 0, 0},
      {{0x01, 0x02, 0x07, 0x3A}, 7, 3, 10, 0, 0},
      {{0x01, 0x02, 0x07, 0x3A, 0x12, 0x34}, 7, 3, 10, 0x1234, 0},
      {{0x01, 0x02, 0x07, 0x3A, 0x12, 0x34, 0xEE}, 7, 3, 10, 0x1234, 1},
  };
  for (const auto& c : cases) {
    UdpSlice s(c.bytes);
    SCOPED_TRACE(testing::Message() << "length " << c.bytes.size());
    EXPECT_EQ(s.SequeueCode(), c.code);
    EXPECT_EQ(s.TotalSlices(), c.total);
    EXPECT_EQ(s.Index(), c.index);
    EXPECT_EQ(s.Length(), c.length);
    EXPECT_EQ(s.Data().size(), c.dataSize);
    EXPECT_EQ(s.Clone(), c.bytes);
  }
}

}  // namespace
}  // namespace vez::udp
