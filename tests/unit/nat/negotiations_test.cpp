// Open negotiations and the addresses they may move a peer's path to.
#include "nat/negotiations.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vez::nat {
namespace {

using namespace std::chrono_literals;

// open and isOpen are handed the time as an argument, so these tests need no clock.
const base::TimePoint kStart = base::TimePoint{} + 1000s;

TEST(Negotiations, OpenForTheWindowAndKeptOpenByAnotherOpening) {
  Negotiations n;
  EXPECT_FALSE(n.isOpen("02:00:00:00:00:02", kStart));
  n.open("02:00:00:00:00:02", kStart);
  // The window includes its last instant: open at exactly its end, closed 1ms later.
  EXPECT_TRUE(n.isOpen("02:00:00:00:00:02", kStart + kNegotiationWindow));
  EXPECT_FALSE(n.isOpen("02:00:00:00:00:02", kStart + kNegotiationWindow + 1ms));
  EXPECT_FALSE(n.isOpen("02:00:00:00:00:03", kStart)) << "per peer";
  // Opening again counts the window from the second call, so it now ends 20s later than before.
  n.open("02:00:00:00:00:02", kStart + 20s);
  EXPECT_TRUE(n.isOpen("02:00:00:00:00:02", kStart + 20s + kNegotiationWindow));
}

TEST(Negotiations, AFloodOfOpeningsStaysWithinTheBound) {
  Negotiations n;
  const auto mac = [](std::size_t i) { return "peer-" + std::to_string(i); };
  // 1. Three times the bound at once: the table stays at its bound and the
  //    latest openings hold.
  for (std::size_t i = 0; i < 3 * kMaxNegotiations; ++i)
    n.open(mac(i), kStart + std::chrono::milliseconds(i));
  EXPECT_EQ(n.size(), kMaxNegotiations);
  EXPECT_TRUE(n.isOpen(mac(3 * kMaxNegotiations - 1), kStart + 20s));
  // 2. After the window, ended negotiations make room for new ones.
  const base::TimePoint later = kStart + 100s;
  n.open(mac(0), later);
  // A count of 1 shows that one opening clears out all ended entries, not just the single slot it
  // needs.
  EXPECT_EQ(n.size(), 1u);
  EXPECT_TRUE(n.isOpen(mac(0), later));
}

// A peer record with each source of addresses: its public address, its STUN host and its LAN list.
// The unreadable last LAN entry must simply match nothing.
wire::Peerinfo record() {
  wire::Peerinfo p;
  p.UDPUrl = "203.0.113.9:40001";
  p.StunHost = "203.0.113.10:41000";
  p.LocalURL = {"192.168.1.20:4000", "[fd00::20]:4000", "not an address"};
  return p;
}

TEST(Negotiations, ExpectedAddresses) {
  struct Case {
    const char* from;
    bool publicPath;
    bool lanPath;
  };
  const wire::Peerinfo p = record();
  for (const Case& c :
       {Case{"203.0.113.9:40001", true, false}, Case{"203.0.113.9:1", true, false},
        Case{"203.0.113.10:5", true, false}, Case{"192.168.1.20:4000", true, true},
        Case{"192.168.1.20:4001", false, false}, Case{"[fd00:0::20]:4000", true, true},
        Case{"198.51.100.66:40001", false, false}, Case{"[::ffff:203.0.113.9]:7", true, false}}) {
    auto at = wire::endpointOf(c.from);
    ASSERT_TRUE(at) << c.from;
    EXPECT_EQ(expectedPublicAddress(p, *at), c.publicPath) << c.from;
    EXPECT_EQ(reportedLanAddress(p, *at), c.lanPath) << c.from;
  }
  // Rejected in turn: empty text, no port, port 0, a port above 65535, a host name and a port that
  // is not a number.
  for (const char* text :
       {"", "203.0.113.9", "203.0.113.9:0", "203.0.113.9:65536", "router.example:7000", "203.0.113.9:x"}) {
    EXPECT_FALSE(wire::endpointOf(text)) << text;
  }
  // Spaces around the host and the port do not prevent a match.
  EXPECT_TRUE(wire::isEndpoint(*wire::endpointOf("203.0.113.9:40001"), " 203.0.113.9 : 40001"));
}

}  // namespace
}  // namespace vez::nat
