// The peer table: saving introduced records, the IP-to-MAC upkeep, the keys
// of introduced peers and the sweep of dead peers.
#include <algorithm>

#include "channel_fixture.hpp"
#include "vez_test/recording_runner.hpp"

namespace vez::node::testing {
namespace {

constexpr const char* kPeerUrl = "198.51.100.20:5000";

class PeerTableTest : public ChannelFixture {
 protected:
  void SetUp() override {
    startWithAnsweringRouter();  // the sweep runs now and then every 200 s (draw 0)
  }
};

TEST_F(PeerTableTest, NewPeerIsStoredMappedAndProbedOnItsLan) {
  wire::Peerinfo p = peer(2, "198.51.100.7:5000");  // behind the same public IP
  p.LocalURL = {"192.168.1.20:4000"};
  channel_.savePeer(p);
  ASSERT_NE(stored(2), nullptr);
  EXPECT_EQ(*state_.peers.macOf(ipOf(2)), macOf(2));
  const auto probes = port_.of(MessageType::AskLanConnection);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].address, "192.168.1.20:4000");
  EXPECT_EQ(base::toString(probes[0].msg.Payload), macTextOf(2));
}

TEST_F(PeerTableTest, SameAddressMergesAndAnotherAddressReplaces) {
  wire::Peerinfo first = peer(2, kPeerUrl);
  first.LocalURL = {"192.168.1.20:4000"};
  channel_.savePeer(first);
  receive(MessageType::ConnectionAnswer, macTextOf(2), kPeerUrl);
  step(10s);
  port_.take();

  // 1. Same public address: addresses and flags stay, key mode and time are new.
  wire::Peerinfo again = peer(2, kPeerUrl);
  again.EnableAsymmetric = true;
  channel_.savePeer(again);
  EXPECT_EQ(stored(2)->LocalURL, first.LocalURL);
  EXPECT_TRUE(stored(2)->CanDirectConnect);
  EXPECT_TRUE(stored(2)->EnableAsymmetric);
  EXPECT_EQ(stored(2)->UpdateTime, clock_.wallNow());
  EXPECT_EQ(port_.of(MessageType::ConnectionAnswer, kPeerUrl).size(), 1u) << "a direct peer is answered";

  // 2. Another public address: the new record replaces the old one, and the
  //    direct peer is answered at its old address first.
  port_.take();
  channel_.savePeer(peer(2, "198.51.100.99:6000"));
  EXPECT_EQ(stored(2)->UDPUrl, "198.51.100.99:6000");
  EXPECT_FALSE(stored(2)->CanDirectConnect);
  EXPECT_TRUE(stored(2)->LocalURL.empty());
  ASSERT_FALSE(port_.sent().empty());
  EXPECT_EQ(port_.sent().front().address, kPeerUrl);
  EXPECT_EQ(port_.sent().front().msg.MsgType, MessageType::ConnectionAnswer);
}

std::size_t linesWith(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; }));
}

TEST_F(PeerTableTest, AnAddressHeldByAFreshPeerIsNotTakenOverAndTheConflictIsLoggedOncePerMinute) {
  channel_.savePeer(peer(2));
  const auto claim = [this](std::uint8_t mac) {
    wire::Peerinfo claimant = peer(mac, "198.51.100.66:6000");
    claimant.IP = ipOf(2);
    introduce(claimant);
  };
  // 1. A flood of claims on 10.8.0.2 under other MACs: the holder keeps its
  //    address, the claimants are neither saved nor answered.
  port_.take();
  for (std::uint8_t mac = 10; mac < 110; ++mac) claim(mac);
  EXPECT_NE(stored(2), nullptr);
  EXPECT_EQ(channel_.peers().size(), 1u);
  EXPECT_EQ(*state_.peers.macOf(ipOf(2)), macOf(2));
  EXPECT_TRUE(port_.of(MessageType::ConnectionAnswer, "198.51.100.66:6000").empty());
  EXPECT_EQ(linesWith(logs_.lines(), "held by"), 1u) << "once per minute";

  // 2. A minute later the conflict is logged again.
  step(61s);
  claim(110);
  EXPECT_EQ(linesWith(logs_.lines(), "held by"), 2u);

  // 3. Once the holder is stale (not confirmed for 180 s), the address goes
  //    to the claimant.
  step(120s);
  claim(111);
  EXPECT_EQ(stored(2), nullptr);
  EXPECT_NE(stored(111), nullptr);
  EXPECT_EQ(*state_.peers.macOf(ipOf(2)), macOf(111));
}

// Introductions of peers outside the node's virtual network (10.8.0.0/24),
// or of its own address, are not saved; a gateway of the route list is.
TEST_F(PeerTableTest, IntroducedPeersOutsideTheOwnNetworkAreNotSaved) {
  vez::testing::RecordingRunner runner;
  ASSERT_TRUE(
      state_.routerlist.initRouterList("192.168.50.0/24 gw 10.9.0.7", runner, ifcfg::HostOs::kLinux, {})
          .ok());
  struct Case {
    std::uint8_t mac;
    const char* ip;
    bool saved;
  };
  for (const Case& c :
       {Case{2, "10.8.0.2", true}, Case{3, "10.8.1.3", false}, Case{4, "192.0.2.4", false},
        Case{5, "10.8.0.1", false}, Case{6, "not an address", false}, Case{7, "10.9.0.7", true}}) {
    SCOPED_TRACE(c.ip);
    port_.take();
    wire::Peerinfo p = peer(c.mac, "198.51.100.20:5000");
    p.IP = c.ip;
    introduce(p);
    EXPECT_EQ(stored(c.mac) != nullptr, c.saved);
    EXPECT_EQ(port_.of(MessageType::ConnectionAnswer).empty(), !c.saved);
  }
  EXPECT_EQ(state_.peers.macOf(ipOf(1)), nullptr) << "the own address stays the own";
}

TEST_F(PeerTableTest, OnlyAKeyLongerThanOneHundredBytesGetsARandomKey) {
  for (std::size_t length : {100u, 101u}) {
    wire::Peerinfo p = peer(static_cast<std::uint8_t>(length - 90));
    p.Publickey = base::Bytes(length, 'k');
    channel_.savePeer(p);
    EXPECT_EQ(state_.sendkey.pair(p.IP) != nullptr, length == 101) << length;
  }
}

TEST_F(PeerTableTest, SweepRemovesPeersUnconfirmedOrSilentTooLong) {
  // Saved at 0 s (200 s old at the sweep of 200 s) or at 30 s (170 s old);
  // data last arrived the given seconds before the sweep (-1: never).
  struct Case {
    std::uint8_t n;
    bool savedEarly;
    int dataAgo;
    bool kept;
  };
  const Case cases[] = {{2, true, 1, false},
                        {3, false, 300, true},
                        {4, false, -1, false},
                        {5, false, 599, true},
                        {6, false, 600, false}};
  for (const Case& c : cases) {
    if (c.savedEarly) channel_.savePeer(peer(c.n));
  }
  step(30s);
  for (const Case& c : cases) {
    if (!c.savedEarly) channel_.savePeer(peer(c.n));
  }
  step(169s);
  for (const Case& c : cases) {
    if (c.dataAgo >= 0)
      state_.peers.noteReceive(ipOf(c.n), clock_.wallNow() + 1s - std::chrono::seconds(c.dataAgo));
  }
  step(1s);
  for (const Case& c : cases) {
    EXPECT_EQ(stored(c.n) != nullptr, c.kept) << ipOf(c.n);
    EXPECT_EQ(state_.peers.macOf(ipOf(c.n)) != nullptr, c.kept) << ipOf(c.n);
  }
}

TEST_F(PeerTableTest, ClearingAllPeersKeepsRoutersAndReceiveTimes) {
  channel_.savePeer(peer(2));
  state_.peers.noteReceive(ipOf(2), clock_.wallNow());
  channel_.ClearPeers(nullptr);
  EXPECT_TRUE(channel_.peers().empty());
  EXPECT_TRUE(state_.peers.IPToMac().empty());
  EXPECT_EQ(state_.routers.size(), 1u);
  EXPECT_EQ(state_.peers.receiveTimes().size(), 1u);
}

}  // namespace
}  // namespace vez::node::testing
