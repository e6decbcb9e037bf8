// Start-up's pure part: the node state from a prepared configuration, the
// allocated address and the hardware address kept per group.
#include "startup/node_setup.hpp"

#include <gtest/gtest.h>

#include "config/group.hpp"
#include "vez_test/fixed_random.hpp"
#include "vez_test/memory_files.hpp"

namespace vez::startup {
namespace {

using namespace std::chrono_literals;

// Only the requested address varies between tests. The group string "home@example" and
// OriginGroupStr "home" differ on purpose, so a check can tell which of them a field of the state
// came from.
config::PreparedNode prepared(const std::string& tapIp) {
  config::PreparedNode p;
  config::Config cfg;
  cfg.Groupstr = "home@example";
  cfg.TapIP = tapIp;
  cfg.Routeservers = {{"KEY-A", "203.0.113.1:6802", 6803}, {"KEY-B", "203.0.113.2:6802", 6803}};
  p.config = cfg;
  p.OriginGroupStr = "home";
  p.ProgramID = "program-1";
  p.ProgramType = 3;
  return p;
}

TEST(NodeSetup, StateFromThePreparedConfiguration) {
  auto p = prepared("10.8.0.7/22");
  // Away from the epoch, so that the UpdateTime check below can't be met by a time that was left
  // at its default.
  const base::WallTime now = base::WallTime{} + 5000s;
  auto s = newNodeState(p, "198.51.100.1:6801", now);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->OriginGroupStr, "home");
  EXPECT_EQ(s->ProgramID, "program-1");
  EXPECT_EQ(s->ProgramType, 3);
  EXPECT_EQ(s->configServerAddress, "198.51.100.1:6801");
  // The identifier comes from the full group string, not from the short "home" in OriginGroupStr.
  EXPECT_EQ(s->group, config::groupIdentifier("home@example"));
  EXPECT_EQ(s->vpnip, "10.8.0.7");
  EXPECT_EQ(s->mask, 22);
  ASSERT_EQ(s->routers.size(), 2u);
  const auto& first = s->routers.at("203.0.113.1:6802");
  EXPECT_EQ(first.TestPort, 6803);
  EXPECT_EQ(base::toString(first.Publickey), "KEY-A");
  EXPECT_EQ(first.UpdateTime, now) << "every configured router starts live";
  EXPECT_FALSE(first.IsDead(now + 299s));
}

TEST(NodeSetup, RequestedAddressAndPrefix) {
  struct Case {
    const char* tapIp;
    const char* vpnip;
    int mask;
  };
  // Without a prefix, IPv4 gets 24 and IPv6 gets 64. Address and prefix are judged apart: "/x"
  // gives mask 0 but keeps the address, while "not-an-ip/24" gives an empty address but keeps 24.
  const Case cases[] = {
      {"10.8.0.7/22", "10.8.0.7", 22},
      {"10.8.0.7", "10.8.0.7", 24},
      {"fd00::7", "fd00::7", 64},
      {"fd00::7/120", "fd00::7", 120},
      {"10.8.0.7/x", "10.8.0.7", 0},
      {"not-an-ip/24", "", 24},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    auto p = prepared(c.tapIp);
    auto s = newNodeState(p, "", base::WallTime{});
    EXPECT_EQ(s->vpnip, c.vpnip) << c.tapIp;
    EXPECT_EQ(s->mask, c.mask) << c.tapIp;
  }
}

TEST(NodeSetup, AllocatedAddressIsCanonicalAndNamesTheDevice) {
  auto p = prepared("");
  auto s = newNodeState(p, "", base::WallTime{});
  // Capitals and written-out zero groups must be gone from the returned text, from vpnip and from
  // TapIP alike.
  EXPECT_EQ(applyAllocation(*s, "FD00:0:0::9", 64), "fd00::9/64");
  EXPECT_EQ(s->vpnip, "fd00::9");
  EXPECT_EQ(s->mask, 64);
  EXPECT_EQ(s->MyConfig.TapIP, "fd00::9/64");
}

TEST(NodeSetup, HardwareAddressIsKeptPerGroupAndNewOnesAreUnicastLocal) {
  testing::MemoryFiles files;
  testing::FixedRandom random(1);  // draws a first byte of 1: the group bit set
  const std::string path = "/cfg/home-lastmac.dat";
  const base::Bytes fresh = hardwareAddress(files, path, random);
  ASSERT_EQ(fresh.size(), 6u);
  // The drawn byte 1 has bit 0x01 set and bit 0x02 clear, so both must be changed for these two
  // checks to hold.
  EXPECT_EQ(fresh[0] & 0x01, 0) << "not a group address";
  EXPECT_EQ(fresh[0] & 0x02, 0x02) << "locally administered";
  EXPECT_EQ(files.read(path).value(), fresh);
  // Other random bytes from here on: an equal address can then only have come from the saved one.
  random.set(5);
  EXPECT_EQ(hardwareAddress(files, path, random), fresh) << "the saved address is kept";
}

}  // namespace
}  // namespace vez::startup
