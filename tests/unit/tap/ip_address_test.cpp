/*
 * Runs tables of text through the address and prefix parsers: good addresses must print in
 * canonical form, malformed ones must fail, and a network must contain just the addresses its
 * prefix covers. The last test covers MAC addresses, both drawn and printed.
 */
#include "tap/ip_address.hpp"

#include <gtest/gtest.h>

#include "tap/mac_address.hpp"

namespace vez::tap {
namespace {

// The longest run of zero groups is shortened, the first one if two are equal, and a single zero
// group stays written out.
TEST(IpAddress, TextRoundTripsToTheCanonicalForm) {
  // Canonical forms from RFC 5952 sections 4.1-4.3 and 5.
  const std::pair<const char*, const char*> cases[] = {
      {"10.8.0.7", "10.8.0.7"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"2001:DB8::AbCd", "2001:db8::abcd"},
      {"::", "::"},
      {"::1", "::1"},
      {"fe80::", "fe80::"},
      {"::ffff:192.0.2.1", "192.0.2.1"},  // an IPv4-mapped address prints as the IPv4 address
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
  };
  for (const auto& [input, canonical] : cases) {
    auto parsed = IpAddress::parse(input);
    ASSERT_TRUE(parsed) << input;
    EXPECT_EQ(parsed->text(), canonical) << input;
  }
}

TEST(IpAddress, MalformedTextIsRejected) {
  for (const char* bad : {"", "10.8.0", "10.8.0.7.1", "10.8.0.256", "10.08.0.7", "10.8..7", "1:2:3:4:5:6:7",
                          "1:2:3:4:5:6:7:8:9", "1::2::3", ":1", "1:", "12345::", "g::1", "::1.2.3",
                          "1.2.3.4::", "fe80::1%eth0"}) {
    EXPECT_FALSE(IpAddress::parse(bad)) << bad;
  }
}

TEST(IpNetwork, ContainsByPrefix) {
  struct Case {
    const char* cidr;
    const char* address;
    bool inside;
  };
  const Case cases[] = {
      {"10.8.0.7/24", "10.8.0.1", true},   {"10.8.0.7/24", "10.8.1.1", false},
      {"10.8.0.7/22", "10.8.3.255", true}, {"10.8.0.7/22", "10.8.4.0", false},
      {"10.8.0.7/32", "10.8.0.7", true},   {"10.8.0.7/32", "10.8.0.8", false},
      {"0.0.0.0/0", "203.0.113.5", true},  {"10.8.0.7/24", "fd00::1", false},
      {"fd00::7/64", "fd00::ffff", true},  {"fd00::7/64", "fd00:0:0:1::", false},
      {"fd00::7/121", "fd00::7f", true},   {"fd00::7/121", "fd00::80", false},
  };
  for (const auto& c : cases) {
    auto net = IpNetwork::parse(c.cidr);
    ASSERT_TRUE(net) << c.cidr;
    EXPECT_EQ(net->contains(*IpAddress::parse(c.address)), c.inside) << c.cidr << " " << c.address;
  }
  // Host bits are cleared from the base, even though the text names a host.
  EXPECT_EQ(IpNetwork::parse("10.8.0.7/22")->base().text(), "10.8.0.0");
  for (const char* bad : {"10.8.0.7", "10.8.0.7/33", "10.8.0.7/", "fd00::/129", "x/8"}) {
    EXPECT_FALSE(IpNetwork::parse(bad)) << bad;
  }
}

TEST(MacAddress, RandomAddressNeverHasAnFFByte) {
  // With this source, drawing again until another value turns up would never end, so 0xFF has to
  // be replaced.
  struct AllOnes final : base::Random {
    void fill(std::span<std::uint8_t> out) override { std::fill(out.begin(), out.end(), 0xFF); }
  } ones;
  EXPECT_EQ(macText(RandomMAC(ones)), "00:00:00:00:00:00");
  // Printing keeps an ff byte; only the drawing of addresses avoids it.
  EXPECT_EQ(macText({0x0a, 0xb0, 0x00, 0xff, 0x01, 0x10}), "0a:b0:00:ff:01:10");
}

}  // namespace
}  // namespace vez::tap
