/*
 * Runs deriveNatType over a table of address sets, each row becoming a test named after itself. A
 * row gives what the main port saw, what the test port saw and the sender's own LAN addresses, and
 * the one NAT type these must yield.
 */
#include "router/nat_rule.hpp"

#include <gtest/gtest.h>

namespace vez::router {
namespace {

struct NatCase {
  const char* name;
  const char* mainSeen;
  // std::nullopt stands for a sender with no NAT test.
  std::optional<std::string> testSeen;
  std::vector<std::string> lan;
  wire::NATType expected;
};

// gtest finds this by argument-dependent lookup and prints the row's name for a failed case.
void PrintTo(const NatCase& c, std::ostream* os) { *os << c.name; }

class NatRuleTest : public ::testing::TestWithParam<NatCase> {};

TEST_P(NatRuleTest, DerivesTheType) {
  const NatCase& c = GetParam();
  EXPECT_EQ(deriveNatType(c.mainSeen, c.testSeen, c.lan), c.expected);
}

const std::vector<std::string> kLan = {"192.168.1.5:4000", "[2001:db8::5]:4000"};

INSTANTIATE_TEST_SUITE_P(
    Cases, NatRuleTest,
    ::testing::Values(
        NatCase{"SameMappingBothPorts", "198.51.100.7:4000", "198.51.100.7:4000", kLan,
                wire::NATType::PortRestricted},
        NatCase{"OtherPortAtTestPort", "198.51.100.7:4000", "198.51.100.7:4001", kLan,
                wire::NATType::Symmetric},
        NatCase{"OtherIPAtTestPort", "198.51.100.7:4000", "198.51.100.8:4000", kLan,
                wire::NATType::Symmetric},
        NatCase{"NoTestYet", "198.51.100.7:4000", std::nullopt, kLan, wire::NATType::Symmetric},
        NatCase{"ExternalIsOwnLan", "192.168.1.5:4000", "192.168.1.5:4000", kLan, wire::NATType::NoNAT},
        NatCase{"ExternalIsOwnLanNoTest", "192.168.1.5:4000", std::nullopt, kLan, wire::NATType::NoNAT},
        NatCase{"OwnLanButPortPerDestination", "192.168.1.5:4000", "192.168.1.5:5000", kLan,
                wire::NATType::SymmetricUDPFirewall},
        NatCase{"OwnIPv6Lan", "[2001:db8::5]:4000", "[2001:db8::5]:4000", kLan, wire::NATType::NoNAT},
        NatCase{"SpaceInTextStillSameMapping",
                "198.51.100.7:4000",
                "198.51.100.7: 4000",
                {},
                wire::NATType::PortRestricted}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vez::router
