#include "router/address_book.hpp"

#include <gtest/gtest.h>

#include <map>

#include "vez_test/memory_leases.hpp"

namespace vez::router {
namespace {

constexpr std::uint64_t kGroup = 77;

using testing::MemoryLeases;

class AddressBookTest : public ::testing::Test {
 protected:
  AddressBook makeBook(const std::string& pool = kDefaultPool) {
    AddressBook book(store_, *parsePool(pool), 4);
    EXPECT_TRUE(book.load().ok());
    return book;
  }
  std::string allocate(AddressBook& book, const std::string& ip, const std::string& program,
                       std::uint64_t group = kGroup) {
    auto got = book.allocate({group, ip, 24, program}, now_);
    return got ? got->ip + "/" + std::to_string(got->mask) : "error: " + got.message();
  }

  MemoryLeases store_;
  base::WallTime now_ = base::fromUnixSeconds(1'700'000'000);
};

TEST_F(AddressBookTest, RequestedAddressRules) {
  struct Case {
    const char* request;
    const char* program;
    const char* expected;
  };
  AddressBook book = makeBook();
  // In order, each on the state the earlier ones left.
  const Case cases[] = {
      {"<nil>", "a", "10.8.0.1/24"},       // lowest free
      {"10.8.0.7", "b", "10.8.0.7/24"},    // free and inside: honoured
      {"10.8.0.7", "c", "10.8.0.2/24"},    // taken by b: lowest free instead
      {"10.9.0.9", "d", "10.8.0.3/24"},    // outside the pool
      {"10.8.0.0", "e", "10.8.0.4/24"},    // the network address
      {"10.8.0.255", "f", "10.8.0.5/24"},  // the broadcast address
      {"not-an-ip", "g", "10.8.0.6/24"},   // unparsable
      {"<nil>", "a", "10.8.0.1/24"},       // same program ID: same address again
      {"10.8.0.7", "b", "10.8.0.7/24"},    // its own address, asked again
      {"10.8.0.20", "a", "10.8.0.20/24"},  // a program moves to a free address it asks for
      {"<nil>", "h", "10.8.0.1/24"},       // ... and its old one is free again
      {"<nil>", "", "10.8.0.8/24"},        // no program ID: a new address each time
      {"<nil>", "", "10.8.0.9/24"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(allocate(book, c.request, c.program), c.expected) << c.request << " for '" << c.program << "'";
  }
}

TEST_F(AddressBookTest, GroupsHaveTheirOwnPools) {
  AddressBook book = makeBook();
  EXPECT_EQ(allocate(book, "<nil>", "a", 1), "10.8.0.1/24");
  EXPECT_EQ(allocate(book, "<nil>", "a", 2), "10.8.0.1/24");
  EXPECT_EQ(allocate(book, "<nil>", "b", 2), "10.8.0.2/24");
}

TEST_F(AddressBookTest, LeasesSurviveARestart) {
  {
    AddressBook book = makeBook();
    EXPECT_EQ(allocate(book, "10.8.0.9", "a"), "10.8.0.9/24");
    EXPECT_EQ(allocate(book, "<nil>", "b"), "10.8.0.1/24");
  }
  AddressBook again = makeBook();
  EXPECT_EQ(allocate(again, "<nil>", "a"), "10.8.0.9/24");
  EXPECT_EQ(allocate(again, "10.8.0.1", "c"), "10.8.0.2/24");
}

TEST_F(AddressBookTest, LeasesOutsideANewPoolAreLeftOut) {
  {
    AddressBook book = makeBook();
    EXPECT_EQ(allocate(book, "<nil>", "a"), "10.8.0.1/24");
  }
  AddressBook moved = makeBook("10.20.0.0/16");
  EXPECT_EQ(allocate(moved, "<nil>", "a"), "10.20.0.1/16");
}

TEST_F(AddressBookTest, FullPoolIsAClearError) {
  AddressBook book = makeBook("10.8.0.0/30");  // two usable addresses
  EXPECT_EQ(allocate(book, "<nil>", "a"), "10.8.0.1/30");
  EXPECT_EQ(allocate(book, "<nil>", "b"), "10.8.0.2/30");
  EXPECT_EQ(allocate(book, "<nil>", "c"), "error: address pool 10.8.0.0/30 of group 77 is full");
  EXPECT_EQ(allocate(book, "<nil>", "a"), "10.8.0.1/30");  // a lease holder still gets its address
}

TEST_F(AddressBookTest, UnstoredLeaseIsNotAnswered) {
  AddressBook book = makeBook();
  store_.failSaves = true;
  EXPECT_EQ(allocate(book, "<nil>", "a"), "error: cannot store the address lease: disk full");
  store_.failSaves = false;
  EXPECT_EQ(allocate(book, "<nil>", "b"), "10.8.0.1/24");
}

TEST_F(AddressBookTest, GroupCountIsBounded) {
  AddressBook book = makeBook();
  for (std::uint64_t g = 1; g <= 4; ++g) EXPECT_EQ(allocate(book, "<nil>", "a", g), "10.8.0.1/24");
  EXPECT_EQ(allocate(book, "<nil>", "a", 5).rfind("error: this router serves at most 4 groups", 0), 0u);
}

TEST(ParsePool, AcceptsOnlyIPv4NetworksOfUsableSize) {
  EXPECT_TRUE(parsePool("10.8.0.0/24").ok());
  EXPECT_TRUE(parsePool("10.8.0.77/24").ok());  // host bits are cleared
  for (const char* bad : {"10.8.0.0", "10.8.0.0/8", "10.8.0.0/31", "fd00::/64", "x/24"}) {
    EXPECT_FALSE(parsePool(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace vez::router
