/*
 * Feeds pairs of addresses into a store kept in a database file and reads back the companions of
 * one address. The fixture gives each test its own directory, and most tests load the same five
 * reports, so the expected lists can be worked out from that one sample.
 */
#include "companion_store.hpp"

#include <gtest/gtest.h>

#include "vez_test/temp_dir.hpp"

namespace vez::servers {
namespace {

using testing::TempDir;

class CompanionStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<CompanionStore> openStore() {
    auto store = CompanionStore::open(dir_.file("publicip.db"));
    EXPECT_TRUE(store) << store.message();
    return store ? std::move(*store) : nullptr;
  }

  // 198.51.100.1 moved to .2 twice and to .3 once; .3 knows .4, .2 knows .5.
  void reportSample(CompanionStore& store) {
    const std::pair<const char*, const char*> reports[] = {
        {"198.51.100.2", "198.51.100.1"}, {"198.51.100.1", "198.51.100.2"}, {"198.51.100.3", "198.51.100.1"},
        {"198.51.100.4", "198.51.100.3"}, {"198.51.100.5", "198.51.100.2"},
    };
    std::int64_t now = 1000;
    // The times run from 1001 to 1005, so no two reports share one.
    for (const auto& [a, b] : reports) ASSERT_TRUE(store.addPair(a, b, ++now));
  }

  TempDir dir_;
};

TEST_F(CompanionStoreTest, PreciseCompanionsFirstThenTheirCompanions) {
  auto store = openStore();
  reportSample(*store);
  auto list = store->companions("198.51.100.1");
  ASSERT_TRUE(list) << list.message();
  // .2 and .3 were paired with .1 directly and are the two that PreciseNum counts. Then .5 comes
  // through .2 and .4 through .3, although .4 was reported before .5.
  EXPECT_EQ(list->IPs,
            (std::vector<std::string>{"198.51.100.2", "198.51.100.3", "198.51.100.5", "198.51.100.4"}));
  EXPECT_EQ(list->PreciseNum, 2);
}

TEST_F(CompanionStoreTest, UnknownAddressHasNoCompanions) {
  auto store = openStore();
  reportSample(*store);
  auto list = store->companions("203.0.113.9");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->IPs.empty());
  EXPECT_EQ(list->PreciseNum, 0);
}

TEST_F(CompanionStoreTest, PairsSurviveReopening) {
  {
    // The inner scope closes the first store, so the second reads from the file.
    auto store = openStore();
    reportSample(*store);
  }
  auto reopened = openStore();
  auto list = reopened->companions("198.51.100.4");
  ASSERT_TRUE(list);
  // The list ends two steps away: .2 is three steps from .4 and is left out.
  EXPECT_EQ(list->IPs, (std::vector<std::string>{"198.51.100.3", "198.51.100.1"}));
  EXPECT_EQ(list->PreciseNum, 1);
}

TEST_F(CompanionStoreTest, UnwritablePlaceIsAClearError) {
  auto store = CompanionStore::open(dir_.file("no/such/dir/publicip.db"));
  ASSERT_FALSE(store);
  EXPECT_NE(store.message().find("cannot open database"), std::string::npos);
}

}  // namespace
}  // namespace vez::servers
