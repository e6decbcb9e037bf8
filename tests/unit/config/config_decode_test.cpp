/*
 * Feeds YAML text to decodeConfig and checks the resulting fields and error. Together the tests
 * pin down the exact key spelling, the defaults for absent keys, and how much of a document
 * survives when part of it is wrong.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"

namespace vez::config {
namespace {

// The view refers to the caller's text, which lives until the call returns.
DecodedConfig decode(const std::string& text) { return decodeConfig(base::asBytes(text)); }

TEST(ConfigDecode, ReadsEveryKeyExactly) {
  auto d = decode(R"(
debug: true
route_server:
  - Publickey: "PUB"
    UDPUrl: "127.0.0.1:6000"
    TestPort: 6001
  - UDPUrl: "127.0.0.2:6000"
mtu: 1300
virtualip: 10.8.0.7/24
community: home
symmetric_key: k
enable_asymmetric: true
asymmetric_level: 2
threads_number: 4
symmetricnat: true
localip: 192.168.1.3
tcp_in_ports: "80,801-803"
udp_in_ports: "53"
tcp_out_ports: "443"
udp_out_ports: "123"
hide_me: true
stun_server: ["203.0.113.5:3478", "stun.example.net"]
Debug: false
)");
  // The streamed message is evaluated only when the assertion fails, so the error is dereferenced
  // only when there is one.
  ASSERT_FALSE(d.error) << *d.error;
  const Config& c = d.config;
  EXPECT_TRUE(c.Debug);  // "Debug" is not a key: case matters
  ASSERT_EQ(c.Routeservers.size(), 2u);
  EXPECT_EQ(c.Routeservers[0].Publickey, "PUB");
  EXPECT_EQ(c.Routeservers[0].UDPUrl, "127.0.0.1:6000");
  EXPECT_EQ(c.Routeservers[0].TestPort, 6001);
  // The second router entry leaves TestPort out, which decodes as 0 and does not inherit 6001 from
  // the first.
  EXPECT_EQ(c.Routeservers[1].TestPort, 0);
  EXPECT_EQ(c.MTU, 1300);
  EXPECT_EQ(c.TapIP, "10.8.0.7/24");
  EXPECT_EQ(c.Groupstr, "home");
  EXPECT_EQ(c.SymmetricKey, "k");
  EXPECT_TRUE(c.UseAsymmetricKey);
  EXPECT_EQ(c.Aclevel, 2);
  EXPECT_EQ(c.Threadsnum, 4);
  EXPECT_TRUE(c.SymmetricNAT);
  EXPECT_EQ(c.LocalIP, "192.168.1.3");
  EXPECT_EQ(c.TCPInPorts, "80,801-803");
  EXPECT_EQ(c.UDPInPorts, "53");
  EXPECT_EQ(c.TCPOutPorts, "443");
  EXPECT_EQ(c.UDPOutPorts, "123");
  EXPECT_TRUE(c.HideMe);
  EXPECT_EQ(c.StunServers, (std::vector<std::string>{"203.0.113.5:3478", "stun.example.net"}));
  // A single value is accepted in place of a list and becomes a list of one; a map is an error.
  EXPECT_EQ(decode("stun_server: 192.0.2.1:3478\n").config.StunServers,
            std::vector<std::string>{"192.0.2.1:3478"});
  EXPECT_TRUE(decode("stun_server: {a: 1}\n").error);
}

TEST(ConfigDecode, MissingMtuGetsDefault) {
  auto d = decode("debug: false\n");
  ASSERT_FALSE(d.error);
  EXPECT_EQ(d.config.MTU, kDefaultMtu);
  // An empty document gets the same default as one that merely lacks the key.
  EXPECT_EQ(decode("").config.MTU, kDefaultMtu);
}

TEST(ConfigDecode, BadInputIsAnErrorNeverACrash) {
  struct Case {
    const char* name;
    const char* text;
    // In the partial cases the bad value comes before community, so finding "home" shows that
    // decoding went on past the error.
    bool partial;  // other fields still decoded
  } cases[] = {
      {"syntax", "debug: [true\n", false},
      {"tabIndent", "route_server:\n\t- UDPUrl: x\n", false},
      {"notAMap", "- a\n- b\n", false},
      {"wrongType", "mtu: big\ncommunity: home\n", true},
      {"routersNotList", "route_server: 5\ncommunity: home\n", true},
      {"routerItemNotMap", "route_server: [5]\ncommunity: home\n", true},
  };
  for (const auto& c : cases) {
    auto d = decode(c.text);
    EXPECT_TRUE(d.error) << c.name;
    // For the other cases only the error is checked, and nothing is promised about the fields.
    if (c.partial) {
      EXPECT_EQ(d.config.Groupstr, "home") << c.name;
    }
  }
}

}  // namespace
}  // namespace vez::config
