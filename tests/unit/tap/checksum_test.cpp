#include "tap/checksum.hpp"

#include <gtest/gtest.h>

#include <random>

#include "segment_support.hpp"

namespace vez::tap {
namespace {

using testing::refSum;

std::uint16_t fold(std::uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

// Every length up to a few loads' worth and beyond, every alignment of the
// start, odd tails, running sums from earlier pieces, and the extremes of
// the data (all zero, all one bits): the same folded sum as word by word.
TEST(Checksum, SumMatchesTheWordByWordSumForEveryLengthAndStart) {
  std::mt19937 random(7);
  std::vector<base::Bytes> fills = {base::Bytes(1600, 0x00), base::Bytes(1600, 0xFF), base::Bytes(1600)};
  for (auto& b : fills.back()) b = static_cast<std::uint8_t>(random());
  const std::uint32_t starts[] = {0, 1, 0xFFFF, 0xFFFFFFFFu, 0x1234ABCD};
  for (const auto& fill : fills) {
    for (std::size_t length = 0; length <= 70; ++length) {
      for (std::size_t offset = 0; offset < 8; ++offset) {
        const base::Bytes piece(fill.begin() + offset, fill.begin() + offset + length);
        for (auto start : starts) {
          const base::ByteView view(fill.data() + offset, length);
          ASSERT_EQ(fold(onesSum(view, start)), fold(std::uint64_t{fold(start)} + refSum(piece)))
              << "length " << length << " offset " << offset << " start " << start;
        }
      }
    }
    for (std::size_t length : {1499u, 1500u, 1599u}) {
      const base::Bytes piece(fill.begin(), fill.begin() + length);
      EXPECT_EQ(fold(onesSum(piece)), refSum(piece)) << length;
    }
  }
  // A 64 KiB segment of one bits: the largest sum a caller hands over.
  const base::Bytes ones(65535, 0xFF);
  EXPECT_EQ(fold(onesSum(ones)), refSum(ones));
  // Pieces of even length add up to the whole.
  const base::Bytes& data = fills.back();
  EXPECT_EQ(fold(onesSum(base::ByteView(data).subspan(600), onesSum(base::ByteView(data).first(600)))),
            refSum(data));
}

}  // namespace
}  // namespace vez::tap
