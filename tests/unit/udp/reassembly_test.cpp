/*
 * Feeds slices cut from known byte strings into a RecBuffer and checks when a string comes back
 * joined and what the buffer still holds. The fixture supplies a fake clock, the counter that
 * gives each string its code, and the buffer; add() passes the clock's time along, so age changes
 * only when a test advances it. The tests cover order, repeats, bad indexes, reused codes, expiry
 * and the limits on memory. In the slices, byte 2 is the code and byte 3 holds the slice count in
 * its high half and the index, from 1, in its low half.
 */
#include <gtest/gtest.h>

#include <string>

#include "reassembly_support.hpp"
#include "udp/rec_buffer.hpp"
#include "vez_test/fake_clock.hpp"

namespace vez::udp {
namespace {

using namespace std::chrono_literals;
using testing::cut;
using testing::pattern;

class Reassembly : public ::testing::Test {
 protected:
  std::optional<base::Bytes> add(const base::Bytes& datagram, std::string_view sender = "192.0.2.1:5000") {
    return buffer.AddSlice(UdpSlice(datagram), sender, clock.now());
  }
  // Everything is released once the clock passes the timeout and a pass runs.
  void expectEmptyAfterTimeout() {
    // Goes beyond the timeout, since a packet aged exactly kReassemblyTimeout is not yet expired.
    clock.advance(kReassemblyTimeout + 1s);
    buffer.Clear(clock.now());
    EXPECT_EQ(buffer.senderCount(), 0u);
    EXPECT_EQ(buffer.bufferedBytes(), 0u);
  }

  vez::testing::FakeClock clock;
  // Shared by the cuts of one test, so successive strings get successive codes and return to the
  // same one after 256.
  SequenceCounter codes;
  RecBuffer buffer;
};

TEST_F(Reassembly, SlicesJoinInAnyOrderOnceTheLastArrives) {
  const std::vector<std::vector<int>> orders = {{1, 2, 3}, {3, 1, 2}, {2, 3, 1}, {3, 2, 1}};
  const auto payload = pattern(3000);
  for (const auto& order : orders) {
    const auto datagrams = cut(payload, codes);
    ASSERT_EQ(datagrams.size(), 3u);
    for (std::size_t k = 0; k < order.size(); ++k) {
      // The orders count slices from 1, as the index in the header does.
      auto joined = add(datagrams[order[k] - 1]);
      if (k + 1 < order.size()) {
        EXPECT_FALSE(joined) << "delivered early at step " << k;
      } else {
        ASSERT_TRUE(joined);
        EXPECT_EQ(*joined, payload);
      }
    }
    EXPECT_EQ(buffer.packetCount(), 0u) << "an assembled packet is forgotten";
  }
}

TEST_F(Reassembly, SendersWithTheSameCodeDoNotDisturbEachOther) {
  SequenceCounter otherCodes;  // both start at code 0
  const auto a = pattern(2000, 1), b = pattern(2000, 2);
  const auto fromA = cut(a, codes), fromB = cut(b, otherCodes);
  ASSERT_EQ(fromA[0][2], fromB[0][2]);
  EXPECT_FALSE(add(fromA[0], "192.0.2.1:5000"));
  // Both strings have two slices, so if senders were mixed up, B's second slice would complete A's
  // string here.
  EXPECT_FALSE(add(fromB[1], "[2001:db8::1]:5000"));
  auto joinedA = add(fromA[1], "192.0.2.1:5000");
  auto joinedB = add(fromB[0], "[2001:db8::1]:5000");
  ASSERT_TRUE(joinedA && joinedB);
  EXPECT_EQ(*joinedA, a);
  EXPECT_EQ(*joinedB, b);
}

TEST_F(Reassembly, SliceWithoutASlotIsDroppedUncounted) {
  const auto payload = pattern(3000);
  auto datagrams = cut(payload, codes);
  for (std::uint8_t badIndex : {0x30, 0x35}) {  // index 0 and 5 of three
    auto bad = datagrams[0];
    bad[3] = badIndex;
    EXPECT_FALSE(add(bad));
  }
  // The sender is recorded even though its slices were dropped.
  EXPECT_EQ(buffer.senderCount(), 1u);
  EXPECT_EQ(buffer.packetCount(), 0u) << "a slice without a slot opens no packet";

  EXPECT_FALSE(add(datagrams[0]));
  auto bad = datagrams[1];
  bad[3] = 0x35;
  // This time the packet is already open. Were the bad slice counted, the next one would be the
  // third of three and trigger a join with a slot still empty.
  EXPECT_FALSE(add(bad));
  EXPECT_FALSE(add(datagrams[1]));
  auto joined = add(datagrams[2]);
  ASSERT_TRUE(joined) << "the dropped slice was counted";
  EXPECT_EQ(*joined, payload);
}

TEST_F(Reassembly, RepeatedSliceDoesNotCostTheString) {
  const auto payload = pattern(3000);
  const auto datagrams = cut(payload, codes);
  EXPECT_FALSE(add(datagrams[0]));
  // The repeat must not count as a second arrival, or the string would seem complete after the
  // next slice with its third slot empty.
  EXPECT_FALSE(add(datagrams[0]));
  EXPECT_FALSE(add(datagrams[1]));
  auto joined = add(datagrams[2]);
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, payload);
}

// All rounds use the same code and sender without moving the clock, so each also relies on the
// joined packet before it being forgotten.
TEST_F(Reassembly, SlicesOfUnusualSizesAreJoinedAsTheyCame) {
  // Slots are joined in index order whatever their sizes; L is not compared.
  auto slice = [](std::uint8_t index, std::size_t size, std::uint8_t fill) {
    // Sized first, header written over it: growing a six-byte vector trips a
    // false -Warray-bounds of g++ 12 at -O3.
    base::Bytes d(6 + size, fill);
    const std::uint8_t header[] = {0x07, 0xD4, 0x09, static_cast<std::uint8_t>(0x20 | index),
                                   0x07, 0xD0};  // L = 2000, T = 2
    std::copy(std::begin(header), std::end(header), d.begin());
    return d;
  };
  // Only the first pair adds up to the 2000 announced in the header; 10 + 1448, for example, gives
  // 1458 and is still delivered.
  const std::pair<std::size_t, std::size_t> sizes[] = {{1448, 552}, {1448, 600}, {1000, 1000}, {10, 1448}};
  for (const auto& [first, second] : sizes) {
    for (bool secondFirst : {false, true}) {
      SCOPED_TRACE(::testing::Message() << first << "+" << second << (secondFirst ? " reversed" : ""));
      base::Bytes expected(first, 0x11);
      expected.resize(first + second, 0x22);
      const auto a = slice(1, first, 0x11), b = slice(2, second, 0x22);
      EXPECT_FALSE(add(secondFirst ? b : a));
      auto joined = add(secondFirst ? a : b);
      ASSERT_TRUE(joined);
      EXPECT_EQ(*joined, expected);
      EXPECT_EQ(buffer.bufferedBytes(), 0u);
    }
  }
}

TEST_F(Reassembly, ReusedCodeNeverMixesTwoStrings) {
  // String A loses its first slice; 256 strings later B reuses A's code.
  const auto a = pattern(3000, 1);
  const auto fromA = cut(a, codes);
  EXPECT_FALSE(add(fromA[1]));
  // A took one code and this loop takes 255 more, so the next cut is back at A's code. The clock
  // stands still, so expiry cannot be what removes A's leftover slice.
  for (int i = 0; i < 255; ++i) codes.take();
  const auto b = pattern(2000, 2);
  const auto fromB = cut(b, codes);
  ASSERT_EQ(fromA[0][2], fromB[0][2]);
  EXPECT_FALSE(add(fromB[0]));
  auto joined = add(fromB[1]);
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, b);
}

TEST_F(Reassembly, PacketExpiresFifteenSecondsAfterItsFirstSlice) {
  const auto payload = pattern(2000);
  auto datagrams = cut(payload, codes);
  EXPECT_FALSE(add(datagrams[0]));
  // Age counts from the first slice, and the limit itself still belongs to the packet's lifetime.
  clock.advance(kReassemblyTimeout);
  auto joined = add(datagrams[1]);
  ASSERT_TRUE(joined) << "exactly 15 s is not yet expired";

  datagrams = cut(payload, codes);
  EXPECT_FALSE(add(datagrams[0]));
  clock.advance(16s);
  EXPECT_FALSE(add(datagrams[1])) << "a late slice starts a new packet";
  // The one packet held is the new one opened by the late slice; the expired one no longer counts.
  EXPECT_EQ(buffer.packetCount(), 1u);
  expectEmptyAfterTimeout();
}

TEST_F(Reassembly, ClearingPassRemovesLoneSliceAndItsSender) {
  const auto datagrams = cut(pattern(2000), codes);
  EXPECT_FALSE(add(datagrams[0]));
  // Returns whether a pass ran, not whether it removed something: this one runs and removes
  // nothing.
  EXPECT_TRUE(buffer.clearIfDue(clock.now()));
  EXPECT_EQ(buffer.senderCount(), 1u) << "a young packet survives a pass";
  clock.advance(kReassemblyTimeout + 500ms);
  EXPECT_TRUE(buffer.clearIfDue(clock.now()));
  EXPECT_EQ(buffer.senderCount(), 0u);
  EXPECT_EQ(buffer.bufferedBytes(), 0u);
  clock.advance(kClearSpacing / 2);
  EXPECT_FALSE(buffer.clearIfDue(clock.now())) << "passes are spaced";
}

TEST_F(Reassembly, FloodOfFirstSlicesFromManySendersStaysBounded) {
  const ReassemblyLimits limits;
  // Only the first of 15 slices is ever sent, so no packet completes and each one stays until a
  // limit or the timeout removes it.
  const auto first = cut(pattern(kMaxByteStringBytes), codes)[0];  // T = 15, 1,448 data bytes
  for (int s = 0; s < 5000; ++s) {
    const std::string sender = "198.51.100." + std::to_string(s % 250) + ":" + std::to_string(1000 + s);
    // Four codes per sender, 0, 13, 26 and 39, make 20,000 unfinished packets in all.
    for (int code = 0; code < 40; code += 13) {
      auto d = first;
      d[2] = static_cast<std::uint8_t>(code);
      EXPECT_FALSE(add(d, sender));
    }
    // Checked after every sender, so that a limit exceeded for a while and restored later fails
    // too.
    ASSERT_LE(buffer.senderCount(), limits.maxSenders);
    ASSERT_LE(buffer.bufferedBytes(), limits.maxBufferedBytes);
  }
  // One sender cycling through every code keeps at most its cap of packets.
  for (int code = 0; code < 256; ++code) {
    auto d = first;
    d[2] = static_cast<std::uint8_t>(code);
    EXPECT_FALSE(add(d, "203.0.113.9:9"));
  }
  EXPECT_LE(buffer.packetCount(), limits.maxSenders * limits.maxPacketsPerSender);
  EXPECT_LE(buffer.bufferedBytes(), limits.maxBufferedBytes);

  // Traffic that follows the flood is joined as usual.
  const auto payload = pattern(3000);
  // A sender not seen before has to be admitted to a buffer that has just been flooded, so old
  // packets must give way to new ones.
  auto datagrams = cut(payload, codes);
  std::optional<base::Bytes> joined;
  for (const auto& d : datagrams) joined = add(d, "203.0.113.10:10");
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, payload);
  expectEmptyAfterTimeout();
}

TEST_F(Reassembly, OneSenderKeepsItsNewestPacketsWhenOverItsCap) {
  // Three slices come nowhere near 1 MiB, so the cap of two packets is the only limit that acts
  // here.
  RecBuffer small(ReassemblyLimits{.maxPacketsPerSender = 2, .maxSenders = 4, .maxBufferedBytes = 1u << 20});
  std::vector<std::vector<base::Bytes>> strings;
  for (int i = 0; i < 3; ++i) {
    strings.push_back(cut(pattern(2000, static_cast<std::uint8_t>(i)), codes));
    EXPECT_FALSE(small.AddSlice(UdpSlice(strings.back()[0]), "s", clock.now()));
    // Gives each packet its own age, so that it is clear which one is the oldest.
    clock.advance(1ms);
  }
  EXPECT_EQ(small.packetCount(), 2u);
  // Opens a packet anew instead of completing one, which again exceeds the cap and costs the
  // second string its place. The third is newer and can still be completed below.
  EXPECT_FALSE(small.AddSlice(UdpSlice(strings[0][1]), "s", clock.now())) << "the oldest was dropped";
  EXPECT_TRUE(small.AddSlice(UdpSlice(strings[2][1]), "s", clock.now()));
}

}  // namespace
}  // namespace vez::udp
