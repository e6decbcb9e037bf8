/*
 * Checks how one received UDP datagram is judged and turned into a byte string. The table test
 * calls classifyDatagram alone; the later tests drive acceptDatagram with a RecBuffer that holds
 * slices between calls, a fake clock that stands in for time and a scratch buffer for assembled
 * strings. What comes back is either nothing or a view, into the datagram itself for a single
 * payload or into the scratch buffer for a completed string.
 */
#include "udp/receive.hpp"

#include <gtest/gtest.h>

#include "reassembly_support.hpp"
#include "vez_test/fake_clock.hpp"

namespace vez::udp {
namespace {

using namespace std::chrono_literals;

struct ClassifyCase {
  const char* name;
  base::Bytes datagram;
  DatagramKind kind;
  // True in the cases that hold six header bytes with bytes 0-1 not both zero, even when the
  // datagram is then dropped.
  bool startsClearing;
  base::Bytes payload;
};

TEST(ClassifyDatagram, DropRulesAndSinglePayloads) {
  // Byte 3 holds the slice total in its high half and the index in its low half: 0x21 is slice 1
  // of 2, while 0x01 has a total of zero and is dropped.
  const ClassifyCase cases[] = {
      {"four bytes", {0x00, 0x08, 0x00, 0x00}, DatagramKind::Dropped, false, {}},
      {"bytes 0-1 zero", {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xAA}, DatagramKind::Dropped, false, {}},
      {"announces 4, holds 2", {0x00, 0x08, 0x00, 0x00, 0x00, 0x04, 1, 2}, DatagramKind::Dropped, true, {}},
      {"announces 2, holds 4",
       {0x00, 0x06, 0x00, 0x00, 0x00, 0x02, 1, 2, 3, 4},
       DatagramKind::Single,
       true,
       {1, 2}},
      {"empty string", {0x00, 0x04, 0x00, 0x00, 0x00, 0x00}, DatagramKind::Single, true, {}},
      {"slice of zero slices", {0x05, 0xAD, 0x07, 0x01, 0x05, 0xA9, 9}, DatagramKind::Dropped, true, {}},
      {"slice", {0x05, 0xAD, 0x07, 0x21, 0x05, 0xA9, 9}, DatagramKind::Slice, true, {}},
      {"code zero slice", {0x05, 0xAD, 0x00, 0x21, 0x05, 0xA9, 9}, DatagramKind::Slice, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = classifyDatagram(c.datagram);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.startsClearing, c.startsClearing);
    EXPECT_EQ(base::Bytes(got.payload.begin(), got.payload.end()), c.payload);
  }
}

TEST(ClassifyDatagram, SingleDatagramFromTheWireDecodesWithoutACopy) {
  // "announces 100, holds 50" is dropped; "announces 10, holds 20" yields the first 10.
  base::Bytes shortOne = {0x00, 104, 0x00, 0x00, 0x00, 100};
  shortOne.resize(6 + 50, 0x11);
  EXPECT_EQ(classifyDatagram(shortOne).kind, DatagramKind::Dropped);

  base::Bytes longOne = {0x00, 14, 0x00, 0x00, 0x00, 10};
  longOne.resize(6 + 20, 0x22);
  RecBuffer buffer;
  base::Bytes assembled;
  vez::testing::FakeClock clock;
  auto got = acceptDatagram(buffer, longOne, "127.0.0.1:1", clock.now(), assembled);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 10u);
  EXPECT_EQ(got->data(), longOne.data() + 6) << "a view into the datagram, not a copy";
}

TEST(AcceptDatagram, OnlyDatagramsWithAHeaderStartClearing) {
  vez::testing::FakeClock clock;
  SequenceCounter codes;
  RecBuffer buffer;
  base::Bytes assembled;
  const auto slices = testing::cut(testing::pattern(2000), codes);
  EXPECT_FALSE(acceptDatagram(buffer, slices[0], "192.0.2.7:7", clock.now(), assembled));
  // One second past the timeout the lone slice has expired, but it stays counted until a datagram
  // starts clearing.
  clock.advance(kReassemblyTimeout + 1s);

  const base::Bytes zeros = {0, 0, 1, 2, 3, 4, 5};
  const base::Bytes tiny = {0, 9, 0, 0};
  EXPECT_FALSE(acceptDatagram(buffer, zeros, "192.0.2.8:8", clock.now(), assembled));
  EXPECT_FALSE(acceptDatagram(buffer, tiny, "192.0.2.8:8", clock.now(), assembled));
  EXPECT_EQ(buffer.senderCount(), 1u);

  // Announces 5 bytes and holds 1, so it is dropped, yet its full header is enough to start
  // clearing.
  const base::Bytes badLength = {0, 9, 0, 0, 0, 5, 1};
  EXPECT_FALSE(acceptDatagram(buffer, badLength, "192.0.2.8:8", clock.now(), assembled));
  EXPECT_EQ(buffer.senderCount(), 0u) << "the expired lone slice is gone";
}

TEST(AcceptDatagram, CompletedSliceIsHandedOutOfTheScratchBuffer) {
  vez::testing::FakeClock clock;
  SequenceCounter codes;
  RecBuffer buffer;
  base::Bytes assembled;
  const auto payload = testing::pattern(5000);
  const auto slices = testing::cut(payload, codes);
  std::optional<base::ByteView> got;
  // 5000 bytes make four slices (3 x 1448 + 656). Each call overwrites got, so the check below
  // sees the result of the last slice.
  for (const auto& d : slices) got = acceptDatagram(buffer, d, "[::1]:9", clock.now(), assembled);
  ASSERT_TRUE(got);
  EXPECT_EQ(base::Bytes(got->begin(), got->end()), payload);
  EXPECT_EQ(got->data(), assembled.data());
}

}  // namespace
}  // namespace vez::udp
