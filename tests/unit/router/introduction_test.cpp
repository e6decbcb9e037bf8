#include <algorithm>
#include <map>

#include "router_fixture.hpp"

namespace vez::router::testing {
namespace {

using wire::MessageType;

class IntroductionTest : public RouterFixture {
 protected:
  // The records announced to `to`, by virtual IP.
  std::map<std::string, wire::Peerinfo> announcedTo(const std::vector<Sent>& sent, const Node& to) {
    std::map<std::string, wire::Peerinfo> out;
    for (const auto& s : sentTo(sent, to.address, MessageType::AskConnection)) {
      wire::Peerinfo p;
      p.FromBytes(s.msg.Payload);
      out[p.IP] = p;
    }
    return out;
  }
};

TEST_F(IntroductionTest, JoiningMemberAndOthersLearnEachOther) {
  const Node a = nodeA(), b = nodeB();
  natTest(b, "198.51.100.11:5000");
  pulse(a);
  EXPECT_TRUE(sentTo(sink_.take(), a.address, MessageType::AskConnection).empty());  // alone
  clock_.advance(std::chrono::seconds(1));
  pulse(b);
  auto sent = sink_.take();

  auto toA = announcedTo(sent, a);
  ASSERT_EQ(toA.size(), 1u);
  const wire::Peerinfo& aboutB = toA.at("10.8.0.2");
  EXPECT_EQ(aboutB.UDPUrl, b.address);  // what the router saw, not what b claimed
  EXPECT_EQ(base::toString(aboutB.Publickey), "vouched:" + b.publicKey);
  EXPECT_EQ(aboutB.NatType, wire::NATType::PortRestricted);
  EXPECT_EQ(aboutB.StunHost, "198.51.100.11:5000");
  EXPECT_EQ(aboutB.Key(), b.key());
  EXPECT_EQ(aboutB.LocalURL, b.lan);
  EXPECT_EQ(aboutB.PeerID, "prog-10.8.0.2");

  auto toB = announcedTo(sent, b);
  ASSERT_EQ(toB.size(), 1u);
  EXPECT_EQ(toB.at("10.8.0.1").UDPUrl, a.address);
}

TEST_F(IntroductionTest, OnlyJoinsAndChangesIntroduceAtOnce) {
  Node a = nodeA();
  const Node b = nodeB();
  pulse(a);
  pulse(b);
  sink_.take();
  pulse(b);  // same record again
  EXPECT_TRUE(announcedTo(sink_.take(), a).empty());

  a.address = "198.51.100.10:4100";  // its NAT gave it a new mapping
  pulse(a);
  auto sent = sink_.take();
  EXPECT_EQ(announcedTo(sent, b).at("10.8.0.1").UDPUrl, "198.51.100.10:4100");
  EXPECT_EQ(announcedTo(sent, a).size(), 1u);
}

TEST_F(IntroductionTest, EveryPairIsIntroducedAgainWithinTheFreshnessWindow) {
  const Node a = nodeA(), b = nodeB(), c = nodeC(), stranger = otherGroup();
  for (const Node* n : {&a, &b, &c, &stranger}) pulse(*n);
  sink_.take();
  // Members keep pulsing every 30 s; introductions repeat on their own.
  std::vector<Sent> sent;
  for (int i = 0; i < 6; ++i) {
    advance(std::chrono::seconds(30));
    auto round = sink_.take();
    sent.insert(sent.end(), round.begin(), round.end());
    for (const Node* n : {&a, &b, &c, &stranger}) pulse(*n);
    sink_.take();
  }
  // 180 s passed: each member heard of each other member of its group at
  // least twice, and nobody heard of another group.
  for (const Node* n : {&a, &b, &c}) {
    auto asks = sentTo(sent, n->address, MessageType::AskConnection);
    EXPECT_GE(asks.size(), 4u) << n->vip;
    auto heard = announcedTo(sent, *n);
    EXPECT_EQ(heard.size(), 2u) << n->vip;
    EXPECT_FALSE(heard.contains(stranger.vip)) << n->vip;
  }
  EXPECT_TRUE(sentTo(sent, stranger.address, MessageType::AskConnection).empty());
}

TEST_F(IntroductionTest, ReintroductionsOfABigGroupAreSpreadOverTheInterval) {
  constexpr int kMembers = 40;
  std::vector<Node> nodes;
  for (int i = 0; i < kMembers; ++i) {
    nodes.push_back({"198.51.100." + std::to_string(10 + i) + ":4000",
                     {2, 0, 0, 0, 1, static_cast<std::uint8_t>(i)},
                     77,
                     "10.8.0." + std::to_string(i + 1)});
  }
  for (const auto& n : nodes) pulse(n);
  sink_.take();
  // One interval, second by second; members pulse every 30 s as nodes do.
  std::size_t total = 0;
  std::size_t busiest = 0;
  std::size_t busiestMember = 0;
  std::map<std::string, std::size_t> heard;
  for (int second = 1; second <= 60; ++second) {
    advance(std::chrono::seconds(1));
    if (second % 30 == 0) {
      for (const auto& n : nodes) pulse(n);
    }
    std::size_t asks = 0;
    std::map<std::string, std::size_t> thisSecond;
    for (const auto& s : sink_.take()) {
      if (s.msg.MsgType != MessageType::AskConnection) continue;
      ++asks;
      ++heard[s.to];
      busiestMember = std::max(busiestMember, ++thisSecond[s.to]);
    }
    total += asks;
    busiest = std::max(busiest, asks);
  }
  // Every member heard of every other exactly once, and no second carried
  // more than a small share of the kMembers * (kMembers - 1) datagrams, nor
  // of what one member hears in a round.
  EXPECT_EQ(total, static_cast<std::size_t>(kMembers * (kMembers - 1)));
  for (const auto& n : nodes) EXPECT_EQ(heard[n.address], static_cast<std::size_t>(kMembers - 1)) << n.vip;
  EXPECT_LE(busiest, total / 6);
  EXPECT_LE(busiestMember, static_cast<std::size_t>(kMembers - 1) / 6);
}

TEST_F(IntroductionTest, ExpiredMembersAreNoLongerIntroduced) {
  const Node a = nodeA(), b = nodeB();
  pulse(a);
  pulse(b);
  for (int i = 0; i < 5; ++i) {
    advance(std::chrono::seconds(30));
    pulse(a);  // b went silent
  }
  sink_.take();
  advance(std::chrono::seconds(60));
  EXPECT_TRUE(announcedTo(sink_.take(), a).empty());
}

}  // namespace
}  // namespace vez::router::testing
