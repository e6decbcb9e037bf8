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
    std::vector<std::string> newLan;
    bool direct, sameLan;  // flags of the stored record after the save
  };
  const std::vector<std::string> stillThere = {"192.168.1.99:4000", "192.168.1.2:4000"};
  const std::vector<std::string> moved = {"192.168.1.99:4000"};
  const Case cases[] = {
      {"same address, flags unset in the new record", "203.0.113.2:5000", false, stillThere, true, true},
      {"same address, the LAN address no longer reported", "203.0.113.2:5000", false, moved, true, false},
      {"another port", "203.0.113.2:5001", false, moved, false, false},
      {"another address, direct in the new record", "198.51.100.2:5000", true, moved, true, false},
  };
  for (const auto& c : cases) {
    PeerTable table;
    wire::Peerinfo first = peer(2, "203.0.113.2:5000");
    first.CanDirectConnect = true;
    first.IsSameLan = true;
    first.Publickey = base::toBytes("the key");
    first.EnableAsymmetric = false;
    ASSERT_NE(table.save(first, kNow), nullptr);

    wire::Peerinfo again = peer(2, c.newUrl);
    again.CanDirectConnect = c.newDirect;
    again.Publickey = base::toBytes("the key");
    again.EnableAsymmetric = true;
    again.LocalURL = c.newLan;
    const wire::Peerinfo* stored = table.save(again, kNow + 5s);
    ASSERT_NE(stored, nullptr) << c.name;
    EXPECT_EQ(stored->CanDirectConnect, c.direct) << c.name;
    EXPECT_EQ(stored->IsSameLan, c.sameLan) << c.name;
    EXPECT_EQ(stored->UpdateTime, kNow + 5s) << c.name;
    EXPECT_TRUE(stored->EnableAsymmetric) << c.name;
    // A merge keeps the stored addresses (the LAN list while its path is
    // reported); a replacement takes the new ones.
    const bool merged = std::string(c.newUrl) == first.UDPUrl;
    EXPECT_EQ(stored->UDPUrl, merged ? first.UDPUrl : c.newUrl) << c.name;
    EXPECT_EQ(stored->LocalURL, c.sameLan ? first.LocalURL : c.newLan) << c.name;
    EXPECT_EQ(table.size(), 1u) << c.name;
  }
}

TEST(PeerTable, AddressOfAStalePeerGoesToAnotherMacAndOnlyTheFormerOwnerGoes) {
  PeerTable table;
  const wire::Peerinfo owner = peer(2, "203.0.113.2:5000");
  const wire::Peerinfo bystander = peer(3, "203.0.113.3:5000");
  table.save(owner, kNow);
  table.save(bystander, kNow + 200s);
  wire::Peerinfo newcomer = peer(5, "203.0.113.5:5000");
  newcomer.IP = owner.IP;
  const wire::Peerinfo* stored = table.save(newcomer, kNow + 200s);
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

// A virtual address held by a fresh peer goes to no other MAC, and to no
// other key under the holder's MAC, until the holder is stale: for another
// MAC, not confirmed for 180 s; for another key, not introduced with its own
// key for 180 s (the answers that confirm a path name only the MAC, so they
// cannot keep an old key against a node that really changed it).
TEST(PeerTable, AnAddressHeldByAFreshPeerIsNotGivenAway) {
  struct Case {
    const char* name;
    bool sameMac;
    bool newKey;
    std::chrono::seconds later;  // since the holder was introduced
    bool confirmedJustBefore;    // an answer confirmed the holder meanwhile
    bool given;
    const char* claimedIP = "10.8.0.2";  // the holder's
  };
  const Case cases[] = {
      {"another MAC, holder fresh", false, false, 180s, false, false},
      {"another MAC and key, holder fresh", false, true, 10s, false, false},
      {"another MAC, holder stale", false, false, 181s, false, true},
      {"another MAC, holder confirmed lately", false, false, 400s, true, false},
      {"same MAC, another key, holder fresh", true, true, 180s, false, false},
      {"same MAC, another key and address, holder fresh", true, true, 10s, false, false, "10.8.0.99"},
      {"same MAC, another key, holder introduced long ago", true, true, 181s, true, true},
      {"same MAC, same key", true, false, 10s, false, true},
  };
  for (const auto& c : cases) {
    PeerTable table;
    wire::Peerinfo holder = peer(2, "203.0.113.2:5000");
    holder.Publickey = base::toBytes("holder key");
    ASSERT_NE(table.save(holder, kNow), nullptr);
    if (c.confirmedJustBefore) table.find(keyOf(holder))->UpdateTime = kNow + c.later - 1s;

    wire::Peerinfo claim = peer(c.sameMac ? 2 : 5, "198.51.100.66:6000");
    claim.IP = c.claimedIP;
    claim.Publickey = base::toBytes(c.newKey ? "claimant key" : "holder key");
    const base::WallTime at = kNow + c.later;
    EXPECT_EQ(table.freshHolder(claim, at) == nullptr, c.given) << c.name;
    const wire::Peerinfo* stored = table.save(claim, at);
    EXPECT_EQ(stored != nullptr, c.given) << c.name;
    const std::string& mapped = c.given ? claim.IP : holder.IP;
    ASSERT_NE(table.macOf(mapped), nullptr) << c.name;
    EXPECT_EQ(net::macText(*table.macOf(mapped)), keyOf(c.given ? claim : holder)) << c.name;
    if (!c.given) {
      const wire::Peerinfo* kept = table.find(keyOf(holder));
      ASSERT_NE(kept, nullptr) << c.name;
      EXPECT_EQ(base::toString(kept->Publickey), "holder key") << c.name;
      EXPECT_EQ(kept->UDPUrl, holder.UDPUrl) << c.name;
      EXPECT_EQ(table.find(keyOf(claim)) != nullptr, c.sameMac) << c.name;
    } else {
      EXPECT_EQ(base::toString(table.find(keyOf(claim))->Publickey), base::toString(claim.Publickey))
          << c.name;
    }
  }
}

// A LAN path the peer no longer reports does not survive its introduction.
TEST(PeerTable, ALanPathThePeerNoLongerReportsIsDropped) {
  PeerTable table;
  wire::Peerinfo first = peer(2, "203.0.113.2:5000");
  first.IsSameLan = true;
  first.LocalURL = {"192.168.1.2:4000"};
  table.save(first, kNow);
  wire::Peerinfo again = peer(2, "203.0.113.2:5000");
  again.LocalURL = {"192.168.1.9:4000", "192.168.1.2:4000"};
  EXPECT_TRUE(table.save(again, kNow + 1s)->IsSameLan) << "still reported";
  EXPECT_EQ(table.find(keyOf(first))->LocalURL, first.LocalURL);
  again.LocalURL = {"192.168.7.2:4000"};
  const wire::Peerinfo* moved = table.save(again, kNow + 2s);
  EXPECT_FALSE(moved->IsSameLan);
  EXPECT_EQ(moved->LocalURL, again.LocalURL);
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

  wire::Peerinfo newcomer = peer(5, "203.0.113.5:5000");  // takes stale b's IP: b goes
  newcomer.IP = b.IP;
  table.save(newcomer, kNow + 181s);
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
