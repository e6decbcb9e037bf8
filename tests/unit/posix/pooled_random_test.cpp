#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "platform/posix/system_clock.hpp"

namespace vez::platform {
namespace {

bool allZero(const std::vector<std::uint8_t>& b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

// Small draws come from the pool, across its refills; large ones go straight
// to the system. No draw may repeat pool bytes or hand out wiped (zero) bytes.
TEST(PooledRandom, DrawsAreFreshAcrossRefillsAndSizes) {
  PooledRandom random;
  std::set<std::vector<std::uint8_t>> seen;
  for (std::size_t size : {8, 7, 64, 65, 1, 4096, 13}) {
    for (int i = 0; i < 700; ++i) {  // 700 draws of 7 bytes cross the 4096-byte pool
      std::vector<std::uint8_t> b(size);
      random.fill(b);
      if (size >= 7) {
        EXPECT_FALSE(allZero(b)) << size;
        EXPECT_TRUE(seen.insert(b).second) << "repeated draw of " << size << " bytes";
      }
    }
  }
  std::set<std::int64_t> draws;
  for (int i = 0; i < 200; ++i) draws.insert(random.between(0, 9999));
  EXPECT_GT(draws.size(), 150u);  // uniform over 10 000 values: few collisions
}

}  // namespace
}  // namespace vez::platform
