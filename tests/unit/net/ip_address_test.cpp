/*
 * Checks the parsing, printing and matching of IP addresses and networks, mostly through tables of
 * input and expected result. IPAddress::parse yields an optional and IPNet::parse a result with a
 * message, while the text helpers in address_utils take and return plain strings.
 */
#include "net/ip_address.hpp"

#include <gtest/gtest.h>

#include "net/address_utils.hpp"

namespace vez::net {
namespace {

TEST(IPAddress, ParsesAndPrintsCanonically) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: must not parse
  };
  // The printed form shortens the longest run of zero groups, the first one on a tie, and never a
  // single zero group, hence 1:2:3:4:5:6:7:0. An IPv4-mapped address prints as IPv4, and an octet
  // with a leading zero does not parse.
  const Case cases[] = {
      {"10.8.0.7", "10.8.0.7"},
      {"255.255.255.255", "255.255.255.255"},
      {"0.0.0.0", "0.0.0.0"},
      {"256.1.1.1", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"01.2.3.4", nullptr},
      {"1.2.3.4 ", nullptr},
      {"", nullptr},
      {"::", "::"},
      {"::1", "::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"fe80::1:2", "fe80::1:2"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"64:ff9b::192.0.2.1", "64:ff9b::c000:201"},
      {"1::2::3", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"12345::", nullptr},
      {"1:", nullptr},
      {"g::1", nullptr},
      {"10.08.0.7", nullptr},
      {"10.8..7", nullptr},
      {"::1.2.3", nullptr},
      {"1.2.3.4::", nullptr},
      {"fe80::1%eth0", nullptr},  // zones are not addresses
  };
  for (const auto& c : cases) {
    auto ip = IPAddress::parse(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(ip.has_value()) << c.in;
    } else {
      // ASSERT leaves the test here, so the next line never reads an empty optional.
      ASSERT_TRUE(ip.has_value()) << c.in;
      EXPECT_EQ(ip->String(), c.out) << c.in;
    }
  }
}

TEST(IPAddress, GlobalUnicastIncludesPrivateRanges) {
  struct Case {
    const char* ip;
    bool global;
  };
  const Case cases[] = {
      {"192.168.1.5", true},  {"10.0.0.1", true},   {"203.0.113.9", true}, {"127.0.0.1", false},
      {"169.254.1.1", false}, {"224.0.0.1", false}, {"0.0.0.0", false},    {"255.255.255.255", false},
      {"2001:db8::1", true},  {"fe80::1", false},   {"::1", false},        {"ff02::1", false}};
  // The result is read unchecked, so each address added to the table must parse.
  for (const auto& c : cases) EXPECT_EQ(IPAddress::parse(c.ip)->isGlobalUnicast(), c.global) << c.ip;
}

TEST(IPNet, ParsesClearsHostBitsAndContains) {
  auto net = IPNet::parse("10.8.3.7/22");
  ASSERT_TRUE(net.ok());
  EXPECT_EQ(net->String(), "10.8.0.0/22");
  EXPECT_EQ(net->maskText(), "255.255.252.0");
  EXPECT_TRUE(net->contains(*IPAddress::parse("10.8.3.255")));
  EXPECT_FALSE(net->contains(*IPAddress::parse("10.8.4.0")));
  EXPECT_FALSE(net->contains(*IPAddress::parse("::1")));

  for (const char* bad : {"10.8.0.0/33", "10.8.0.0", "10.8.0.0/", "10.8.0.0/x", "x/24", "::/129"}) {
    auto r = IPNet::parse(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.message(), std::string("invalid CIDR address: ") + bad);
  }
  EXPECT_EQ(IPNet::parse("0.0.0.0/0")->maskText(), "0.0.0.0");
  EXPECT_TRUE(IPNet::parse("2001:db8::/32")->contains(*IPAddress::parse("2001:db8:ffff::1")));
}

TEST(IPNet, ContainsByPrefixAndFamily) {
  struct Case {
    const char* cidr;
    const char* address;
    bool inside;
  };
  // The /121 rows test a prefix that ends inside a byte: seven host bits remain, so ::7f is the
  // last address inside and ::80 the first outside. Families never match each other, not even with
  // a /0.
  const Case cases[] = {
      {"10.8.0.7/24", "10.8.0.1", true},  {"10.8.0.7/24", "10.8.1.1", false},
      {"10.8.0.7/32", "10.8.0.7", true},  {"10.8.0.7/32", "10.8.0.8", false},
      {"0.0.0.0/0", "203.0.113.5", true}, {"10.8.0.7/24", "fd00::1", false},
      {"fd00::7/64", "fd00::ffff", true}, {"fd00::7/64", "fd00:0:0:1::", false},
      {"fd00::7/121", "fd00::7f", true},  {"fd00::7/121", "fd00::80", false},
      {"::/0", "10.8.0.1", false},  // an IPv4 address is in no IPv6 network
  };
  for (const auto& c : cases) {
    auto net = IPNet::parse(c.cidr);
    ASSERT_TRUE(net.ok()) << c.cidr;
    EXPECT_EQ(net->contains(*IPAddress::parse(c.address)), c.inside) << c.cidr << " " << c.address;
  }
}

TEST(AddressUtils, TextHelpers) {
  // The text helpers have no error result. Bad input shows as an empty string, false or "<nil>",
  // which callers must tell from a real answer.
  EXPECT_EQ(GetIPNet("192.168.50.7/24"), "192.168.50.0/24");
  EXPECT_EQ(GetIPNet("nonsense"), "");
  EXPECT_EQ(GetMask("10.1.2.3/16"), (std::pair<std::string, std::string>{"10.1.0.0", "255.255.0.0"}));
  EXPECT_TRUE(IsBelong("10.8.0.9", "10.8.0.0/24"));
  EXPECT_FALSE(IsBelong("10.8.1.9", "10.8.0.0/24"));
  EXPECT_FALSE(IsBelong("bad", "10.8.0.0/24"));
  // One matching address is enough, and entries that do not parse are passed over.
  EXPECT_TRUE(IPNetContains("10.8.0.0/24", {"bad", "192.168.1.1", "10.8.0.200"}));
  EXPECT_FALSE(IPNetContains("bad", {"10.8.0.1"}));
  EXPECT_EQ(canonicalIP("010.1.1.1"), "<nil>");
  EXPECT_EQ(canonicalIP("2001:0db8::0001"), "2001:db8::1");
}

}  // namespace
}  // namespace vez::net
