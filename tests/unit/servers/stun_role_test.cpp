// Which second address `vezserver all` gives its STUN server by default.
#include "stun_role.hpp"

#include <gtest/gtest.h>

namespace vez::servers {
namespace {

using platform::InterfaceAddress;

TEST(SecondStunAddress, AnotherUsableAddressOfTheHostOrWhyNone) {
  const std::vector<InterfaceAddress> host{
      {"lo", true, "127.0.0.1", 8},        {"lo", true, "::1", 128},
      {"eth0", true, "203.0.113.1", 24},   {"eth0", true, "fe80::1", 64},
      {"eth1", false, "198.51.100.9", 24}, {"eth2", true, "2001:db8::1", 64},
      {"eth2", true, "2001:db8::2", 64},   {"eth3", true, "198.51.100.7", 24},
  };
  struct Case {
    const char* name;
    std::string publicHost;
    std::vector<InterfaceAddress> addresses;
    std::string second;  // "" when none
    std::string why;     // part of the error when none
  };
  // The third row keeps only loopback, the public address itself and an IPv6 address, so no IPv4
  // candidate is left. In the NAT row the public address is on no interface, and that is an error
  // even though the host has usable addresses.
  const Case cases[] = {
      {"IPv4: the next address that is up, not loopback", "203.0.113.1", host, "198.51.100.7", ""},
      {"IPv6: not link-local", "2001:db8::1", host, "2001:db8::2", ""},
      {"only one address of the family", "203.0.113.1", {host[0], host[2], host[5]}, "", "no second address"},
      {"behind a NAT", "192.0.2.50", host, "", "not an address of this host"},
      {"loopback", "127.0.0.1", host, "", "loopback"},
  };
  for (const auto& c : cases) {
    auto got = secondStunAddress(c.publicHost, c.addresses);
    // An empty second marks a row that must fail with why in its message.
    if (!c.second.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.message();
      EXPECT_EQ(*got, c.second) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_NE(got.message().find(c.why), std::string::npos) << c.name << ": " << got.message();
    }
  }
}

}  // namespace
}  // namespace vez::servers
