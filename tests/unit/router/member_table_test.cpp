// The member table's indexes across replacement and expiry: every lookup must
// find the live member that last claimed the address, frame key or virtual
// IP, and nothing once it is gone (a stale index entry would point at a
// destroyed member).
#include "router/member_table.hpp"

#include <gtest/gtest.h>

namespace vez::router {
namespace {

constexpr std::uint64_t kGroup = 77;

Member member(std::uint8_t macLast, std::string address, std::string ip, int secondsSeen) {
  Member m;
  m.record.Mac = {2, 0, 0, 0, 0, macLast};
  m.record.Group = kGroup;
  m.record.WorkChanID = 1;
  m.key = m.record.Key();
  m.group = kGroup;
  m.address = std::move(address);
  m.virtualIP = std::move(ip);
  m.lastSeen = base::TimePoint{} + std::chrono::seconds(secondsSeen);
  return m;
}

// One probe of the three lookups, and which member each should find (by its
// MAC's last byte; 0 for none).
struct Probe {
  const char* what;
  std::uint8_t mac;
  std::string address, ip;
  int byAddress, byFrameKey, byIP;
};

void expectFound(const MemberTable& t, std::initializer_list<Probe> probes) {
  auto last = [](const Member* m) { return m ? int(m->record.Mac.back()) : 0; };
  for (const Probe& p : probes) {
    const base::Bytes mac = {2, 0, 0, 0, 0, p.mac};
    EXPECT_EQ(last(t.byAddress(p.address)), p.byAddress) << p.what;
    EXPECT_EQ(last(t.byFrameKey(mac, kGroup, 1)), p.byFrameKey) << p.what;
    EXPECT_EQ(last(t.byVirtualIP(kGroup, p.ip)), p.byIP) << p.what;
  }
}

TEST(MemberTableTest, IndexesFollowTheLatestClaimAndForgetExpiredMembers) {
  MemberTable t(16, 16);
  // a (MAC ..01) joins; then restarts with a new MAC (..02) behind the same
  // address and IP: the newer claim wins, and a's expiry must not take the
  // address or IP from it.
  ASSERT_EQ(t.upsert(member(1, "198.51.100.1:1", "10.8.0.1", 0)), Admission::kJoined);
  ASSERT_EQ(t.upsert(member(2, "198.51.100.1:1", "10.8.0.1", 50)), Admission::kJoined);
  expectFound(t, {{"old MAC still keyed", 1, "198.51.100.1:1", "10.8.0.1", 2, 1, 2},
                  {"new MAC keyed", 2, "198.51.100.1:1", "10.8.0.1", 2, 2, 2}});
  EXPECT_EQ(t.expire(base::TimePoint{} + std::chrono::seconds(10)), 1u);
  expectFound(t, {{"old MAC expired", 1, "198.51.100.1:1", "10.8.0.1", 2, 0, 2}});
  // The new member moves to another address and IP: the old ones are free.
  ASSERT_EQ(t.upsert(member(2, "198.51.100.9:9", "10.8.0.9", 60)), Admission::kChanged);
  expectFound(t, {{"expired MAC gone", 1, "198.51.100.1:1", "10.8.0.1", 0, 0, 0},
                  {"moved member", 2, "198.51.100.9:9", "10.8.0.9", 2, 2, 2}});
  // Many more joining (the maps rehash) leave earlier members' entries valid.
  for (std::uint8_t m = 10; m < 24; ++m) t.upsert(member(m, "198.51.100.2:" + std::to_string(m), "", 60));
  expectFound(t, {{"after growth", 2, "198.51.100.9:9", "10.8.0.9", 2, 2, 2}});
  EXPECT_EQ(t.expire(base::TimePoint{} + std::chrono::seconds(61)), 15u);
  expectFound(t, {{"all expired", 2, "198.51.100.9:9", "10.8.0.9", 0, 0, 0}});
}

}  // namespace
}  // namespace vez::router
