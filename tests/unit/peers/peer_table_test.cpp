// The peer table alone: the merge rules of savePeer, the IP-to-MAC upkeep,
// the freshness bounds and the table bounds.
#include "peers/peer_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "net/mac_text.hpp"

namespace vez::peers {
namespace {

using namespace std::chrono_literals;

const base::WallTime kNow = base::WallTime{} + 1000000s;

wire::Peerinfo peer(std::uint8_t n, const std::string& url, std::uint16_t group = 0) {
  wire::Peerinfo p;
  p.Mac = {2, 0, 0, static_cast<std::uint8_t>(group >> 8), static_cast<std::uint8_t>(group), n};
  p.IP = "10.8." + std::to_string(group) + "." + std::to_string(n);
  p.UDPUrl = url;
  p.LocalURL = {"192.168.1." + std::to_string(n) + ":4000"};
  return p;
}

std::string keyOf(const wire::Peerinfo& p) { return net::macText(p.Mac); }

tap::MacAddress sixOf(const wire::Peerinfo& p) {
  tap::MacAddress mac{};
  std::copy_n(p.Mac.begin(), mac.size(), mac.begin());
  return mac;
}

// The data path's index by six bytes agrees with the records: each record with
// a six-byte MAC is found with its IP parsed, and the given MACs are gone.
void expectIndexMatches(PeerTable& table, const std::vector<tap::MacAddress>& gone, const std::string& step) {
  for (const auto& [key, record] : table.records()) {
    if (record.Mac.size() != 6) continue;
    const PeerRef* ref = table.find(sixOf(record));
    ASSERT_NE(ref, nullptr) << step << ": " << key;
    EXPECT_EQ(ref->record, table.find(key)) << step << ": " << key;
    EXPECT_EQ(ref->ip, net::IPAddress::parse(record.IP)) << step << ": " << key;
  }
  for (const auto& mac : gone) EXPECT_EQ(table.find(mac), nullptr) << step << ": " << net::macText(mac);
}

TEST(PeerTable, SameAddressKeepsLearntFlagsAnotherAddressReplacesTheRecord) {
  struct Case {
    const char* name;
    const char* newUrl;
    bool newDirect;
    bool direct, sameLan;  // flags of the stored record after the save
  };
  const Case cases[] = {
      {"same address, flags unset in the new record", "203.0.113.2:5000", false, true, true},
      {"another port", "203.0.113.2:5001", false, false, false},
      {"another address, direct in the new record", "198.51.100.2:5000", true, true, false},
  };
  for (const auto& c : cases) {
    PeerTable table;
    wire::Peerinfo first = peer(2, "203.0.113.2:5000");
    first.CanDirectConnect = true;
    first.IsSameLan = true;
    first.Publickey = base::toBytes("old key");
    first.EnableAsymmetric = false;
    ASSERT_NE(table.save(first, kNow), nullptr);

    wire::Peerinfo again = peer(2, c.newUrl);
    again.CanDirectConnect = c.newDirect;
    again.Publickey = base::toBytes("new key");
    again.EnableAsymmetric = true;
    again.LocalURL = {"192.168.1.99:4000"};
    const wire::Peerinfo* stored = table.save(again, kNow + 5s);
    ASSERT_NE(stored, nullptr) << c.name;
    EXPECT_EQ(stored->CanDirectConnect, c.direct) << c.name;
    EXPECT_EQ(stored->IsSameLan, c.sameLan) << c.name;
    EXPECT_EQ(stored->UpdateTime, kNow + 5s) << c.name;
    EXPECT_EQ(base::toString(stored->Publickey), "new key") << c.name;
    EXPECT_TRUE(stored->EnableAsymmetric) << c.name;
    // A merge keeps the stored addresses; a replacement takes the new ones.
    const bool merged = c.sameLan;
    EXPECT_EQ(stored->UDPUrl, merged ? "203.0.113.2:5000" : c.newUrl) << c.name;
    EXPECT_EQ(stored->LocalURL.front(), merged ? "192.168.1.2:4000" : "192.168.1.99:4000") << c.name;
    EXPECT_EQ(table.size(), 1u) << c.name;
  }
}

TEST(PeerTable, AddressTakenOverByAnotherMacRemovesTheFormerOwnerOnly) {
  PeerTable table;
  const wire::Peerinfo owner = peer(2, "203.0.113.2:5000");
  const wire::Peerinfo bystander = peer(3, "203.0.113.3:5000");
  table.save(owner, kNow);
  table.save(bystander, kNow);
  wire::Peerinfo newcomer = peer(5, "203.0.113.5:5000");
  newcomer.IP = owner.IP;
  const wire::Peerinfo* stored = table.save(newcomer, kNow);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(table.find(keyOf(owner)), nullptr);
  EXPECT_EQ(table.find(keyOf(newcomer)), stored);
  EXPECT_NE(table.find(keyOf(bystander)), nullptr);
  ASSERT_NE(table.macOf(owner.IP), nullptr);
  EXPECT_EQ(net::macText(*table.macOf(owner.IP)), keyOf(newcomer));

  table.remove(newcomer);
  EXPECT_EQ(table.find(keyOf(newcomer)), nullptr);
  EXPECT_EQ(table.macOf(owner.IP), nullptr);
  EXPECT_EQ(table.size(), 1u);
}

TEST(PeerTable, TheSixByteIndexFollowsEveryChange) {
  PeerTable table;
  const wire::Peerinfo a = peer(2, "203.0.113.2:5000");
  const wire::Peerinfo b = peer(3, "203.0.113.3:5000");
  table.save(a, kNow);
  table.save(b, kNow);
  expectIndexMatches(table, {}, "two saved");

  wire::Peerinfo moved = a;  // another address and another virtual IP: replaced
  moved.UDPUrl = "198.51.100.2:6000";
  moved.IP = "10.8.0.77";
  table.save(moved, kNow + 1s);
  expectIndexMatches(table, {}, "replaced");
  EXPECT_EQ(table.find(sixOf(a))->ip, net::IPAddress::parse("10.8.0.77"));

  wire::Peerinfo newcomer = peer(5, "203.0.113.5:5000");  // takes b's IP: b goes
  newcomer.IP = b.IP;
  table.save(newcomer, kNow);
  expectIndexMatches(table, {sixOf(b)}, "address taken over");

  wire::Peerinfo oddIP = peer(6, "203.0.113.6:5000");
  oddIP.IP = "not an address";
  wire::Peerinfo longMac = peer(7, "203.0.113.7:5000");
  longMac.Mac.push_back(9);  // found by its text only
  table.save(oddIP, kNow);
  table.save(longMac, kNow);
  expectIndexMatches(table, {sixOf(longMac)}, "odd records");
  ASSERT_NE(table.find(sixOf(oddIP)), nullptr);
  EXPECT_EQ(table.find(sixOf(oddIP))->ip, std::nullopt);
  EXPECT_NE(table.find(keyOf(longMac)), nullptr);

  table.remove(newcomer);
  table.remove(keyOf(oddIP));
  table.remove(keyOf(longMac));
  expectIndexMatches(table, {sixOf(newcomer), sixOf(oddIP)}, "removed");
  ASSERT_EQ(table.size(), 1u);

  // Many more records (the maps rehash), then all cleared.
  for (std::uint16_t group = 1; group <= 8; ++group) {
    for (std::uint8_t n = 1; n < 200; ++n) table.save(peer(n, "203.0.113.9:5000", group), kNow);
  }
  expectIndexMatches(table, {}, "grown");
  table.clear();
  expectIndexMatches(table, {sixOf(a), sixOf(peer(1, "", 1))}, "cleared");
}

TEST(PeerTable, FreshnessBounds) {
  PeerTable table;
  const std::string ip = "10.8.0.2";
  EXPECT_FALSE(table.heardRecently(ip, kNow)) << "never heard";
  table.noteReceive(ip, kNow);
  struct Case {
    std::chrono::seconds later;
    bool recent;
  };
  for (const auto& c : {Case{0s, true}, Case{599s, true}, Case{600s, false}, Case{601s, false}}) {
    EXPECT_EQ(table.heardRecently(ip, kNow + c.later), c.recent) << c.later.count();
  }
  table.noteReceive(ip, kNow + 700s);
  EXPECT_TRUE(table.heardRecently(ip, kNow + 700s)) << "a later receive refreshes";
  EXPECT_EQ(table.lastReceive(ip), kNow + 700s);

  // The sweep: stale when not confirmed within 180 s or not heard within 600 s.
  wire::Peerinfo p = peer(2, "203.0.113.2:5000");
  p.UpdateTime = kNow + 700s;
  EXPECT_FALSE(table.isStale(p, kNow + 700s + 180s));
  EXPECT_TRUE(table.isStale(p, kNow + 700s + 181s)) << "not confirmed in time";
  p.UpdateTime = kNow + 1300s;
  EXPECT_TRUE(table.isStale(p, kNow + 1300s)) << "confirmed, but silent for 600 s";
}

TEST(PeerTable, ClearForgetsPeersAndAddressesButKeepsReceiveTimes) {
  PeerTable table;
  const wire::Peerinfo p = peer(2, "203.0.113.2:5000");
  table.save(p, kNow);
  table.noteReceive(p.IP, kNow);
  table.clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.macOf(p.IP), nullptr);
  EXPECT_TRUE(table.heardRecently(p.IP, kNow));
}

TEST(PeerTable, FloodOfPeersAndAddressesStaysWithinTheBounds) {
  PeerTable table;
  // Twice the bound of new peers, each with its own address.
  const std::size_t flood = 2 * kMaxPeers;
  std::size_t refused = 0;
  for (std::size_t i = 0; i < flood; ++i) {
    wire::Peerinfo p =
        peer(static_cast<std::uint8_t>(i), "203.0.113.9:5000", static_cast<std::uint16_t>(i >> 8));
    if (table.save(p, kNow) == nullptr) ++refused;
    table.noteReceive("10.9." + std::to_string(i >> 8) + "." + std::to_string(i & 0xff), kNow);
  }
  EXPECT_EQ(table.size(), kMaxPeers);
  EXPECT_EQ(refused, flood - kMaxPeers);
  EXPECT_LE(table.IPToMac().size(), kMaxAddressEntries);
  EXPECT_EQ(table.receiveTimes().size(), kMaxAddressEntries);
  // A known peer is still refreshed when the table is full.
  wire::Peerinfo known = peer(0, "203.0.113.9:5000", 0);
  ASSERT_NE(table.save(known, kNow + 1s), nullptr);
  EXPECT_EQ(table.find(keyOf(known))->UpdateTime, kNow + 1s);
}

}  // namespace
}  // namespace vez::peers
