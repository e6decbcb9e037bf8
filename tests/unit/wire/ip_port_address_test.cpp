#include "wire/ip_port_address.hpp"

#include <gtest/gtest.h>

namespace vez::wire {
namespace {

struct CompareCase {
  const char* a;
  const char* b;
  bool equal;
  bool ipEqual;
};

const CompareCase kCompareCases[] = {
    {"192.0.2.1:5000", "192.0.2.1:5000", true, true},
    {"192.0.2.1:5000", "192.0.2.1: 5000", true, true},
    {" 192.0.2.1 :5000", "192.0.2.1:5000", true, true},
    {"192.0.2.1:5000", "192.0.2.1:5001", false, true},
    {"192.0.2.1:5000", "192.0.2.2:5000", false, false},
    {"192.0.2.1:5000", "", false, false},
    {"", "192.0.2.1:5000", false, false},
    {"192.0.2.1:x", "192.0.2.1:5000", false, false},
    {"192.0.2.1:5000", "192.0.2.1:", false, false},
    {"192.0.2.1", "192.0.2.1", true, true},  // no colon: port 0
    {"192.0.2.1:0", "192.0.2.1", true, true},
    {"[2001:db8::1]:5000", "[2001:db8::1]:5000", true, true},
    {"[2001:db8::1]:5000", "[2001:db8:0:0::1]:5000", true, true},
    // Different IPv6 addresses are different, brackets or not.
    {"[2001:db8::1]:5000", "[2001:db8::2]:5000", false, false},
    {"[2001:db8::1]:5000", "[2001:db8::1]:5001", false, true},
    // Host names are not addresses: two of them count as the same.
    {"alpha:5000", "beta:5000", true, true},
    {"alpha:5000", "192.0.2.1:5000", false, false},
};

TEST(IPPortAddress, EqualAndIPEqual) {
  for (const auto& c : kCompareCases) {
    EXPECT_EQ(IPPortAddress(c.a).Equal(c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(IPPortAddress(c.a).IPEqual(c.b), c.ipEqual) << c.a << " vs " << c.b;
  }
}

TEST(IPPortAddress, IPAndToIPPort) {
  EXPECT_EQ(IPPortAddress("192.0.2.7:80").IP(), net::IPAddress::parse("192.0.2.7"));
  EXPECT_EQ(IPPortAddress("[::1]:80").IP(), net::IPAddress::parse("::1"));
  EXPECT_FALSE(IPPortAddress("host:80").IP().has_value());

  auto ok = IPPortAddress("198.51.100.1:6000").ToIPPort();
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->ip, net::IPAddress::parse("198.51.100.1"));
  EXPECT_EQ(ok->port, 6000);

  // The whole port text must be a number: "6x" is refused, not read as 6, and the message quotes
  // just the port.
  auto bad = IPPortAddress("198.51.100.1:6x").ToIPPort();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), "invalid port: 6x");
}

}  // namespace
}  // namespace vez::wire
