/*
 * Checks that RandomMAC replaces 0xFF bytes, even when its source yields nothing else, instead of
 * drawing again forever.
 */
#include "tap/mac_address.hpp"

#include <gtest/gtest.h>

#include "net/mac_text.hpp"

namespace vez::tap {
namespace {

TEST(MacAddress, RandomAddressNeverHasAnFFByte) {
  struct AllOnes final : base::Random {
    void fill(std::span<std::uint8_t> out) override { std::fill(out.begin(), out.end(), 0xFF); }
  } ones;
  EXPECT_EQ(net::macText(RandomMAC(ones)), "00:00:00:00:00:00");
}

}  // namespace
}  // namespace vez::tap
