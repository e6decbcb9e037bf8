/*
 * Fixes the byte layout of a Peerinfo record and how decoding behaves when the bytes are cut, old
 * or out of range. A record is encoded with ToBytes and then compared with hand-written hex or
 * read back into a second record by FromBytes. Decoding fills fields in wire order, so the tests
 * look at the fields to see how far it came. The remaining tests cover the text forms and the age
 * beyond which peers and routers count as dead.
 */
#include "wire/peerinfo.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "hex.hpp"
#include "wire/routerinfo.hpp"

namespace vez::wire {
namespace {

using namespace std::chrono_literals;
using testing::hex;

// The seven letters "version" followed by the little-endian 32-bit version 2, 11 bytes in all.
constexpr std::string_view kPrefixV2 = "76657273696f6e 02000000";

Peerinfo samplePeer() {
  Peerinfo p;
  p.Group = 0x1122334455667788ULL;
  p.UDPUrl = "a:1";
  p.IP = "10.0.0.2";
  p.UpdateTime = base::fromUnixSeconds(1'700'000'000) + 5ns;
  p.Publickey = base::toBytes("pk");
  p.CanDirectConnect = true;
  p.LocalURL = {"x", "yz"};
  p.WorkChanID = 0;
  p.Mask = 24;
  p.EnableAsymmetric = true;
  p.Mac = hex("0a1b2c3d4e5f");
  p.ProgramType = 3;
  p.NatType = NATType::PortRestricted;
  p.StunHost = "s";
  return p;
}

// The group travels in two halves: 0x55667788 right after the version and 0x11223344 near the end,
// after eight reserved zero bytes. Each empty text is still written as a zero length word.
TEST(PeerinfoEncode, EmptyTextsGroupSplitAroundReservedTime) {
  Peerinfo p;
  p.Group = 0x1122334455667788ULL;
  const base::Bytes bytes = p.ToBytes("");
  const base::Bytes expected = hex(std::string(kPrefixV2) +
                                   "88776655 00000000 00000000 0000000000000000 0000000000000000"
                                   "00000000 00 00000000 00000000 00000000 00 00000000 00000000 00000000"
                                   "0000000000000000 44332211 00000000 00000000 00000000 00000000");
  EXPECT_EQ(bytes, expected);
  Peerinfo back;
  back.FromBytes(bytes);
  EXPECT_EQ(back.Group, p.Group);
}

TEST(PeerinfoEncode, AllFieldsInOrderAndOwnProgramID) {
  Peerinfo p = samplePeer();
  const base::Bytes bytes = p.ToBytes("ID");
  EXPECT_EQ(p.PeerID, "ID");
  // The time 1,700,000,000 s is 0x6553f100, followed by its 5 ns as a second 64-bit word. The LAN
  // list is a count of 2, then each entry with its own length.
  const base::Bytes expected = hex(std::string(kPrefixV2) +
                                   "88776655 03000000 613a31 08000000 31302e302e302e32"
                                   "00f1536500000000 0500000000000000 02000000 706b 01"
                                   "02000000 01000000 78 02000000 797a"
                                   "00000000 18000000 01 02000000 4944 06000000 0a1b2c3d4e5f 03000000"
                                   "0000000000000000 44332211 07000000 01000000 73 00000000 00000000");
  EXPECT_EQ(bytes, expected);
}

// An empty LAN entry is left out and not counted, so the reader stays in
// step with the fields that follow.
TEST(PeerinfoEncode, EmptyLocalURLEntryIsNotCounted) {
  Peerinfo p = samplePeer();
  p.LocalURL = {"", "x", ""};
  Peerinfo back;
  back.FromBytes(p.ToBytes("ID"));
  EXPECT_EQ(back.LocalURL, std::vector<std::string>{"x"});
  EXPECT_EQ(back.Mask, 24);
  EXPECT_EQ(back.Mac, p.Mac);
  EXPECT_EQ(back.NatType, NATType::PortRestricted);
}

TEST(PeerinfoDecode, RoundTripDropsOnlyIsSameLan) {
  Peerinfo p = samplePeer();
  p.IsSameLan = true;
  const base::Bytes bytes = p.ToBytes("ID");
  Peerinfo back;
  back.FromBytes(bytes);
  EXPECT_FALSE(back.IsSameLan);
  // The flag is the one difference to remove before comparing whole records. PeerID already
  // matches, since ToBytes put "ID" into p as well.
  p.IsSameLan = false;
  EXPECT_EQ(back, p);
}

TEST(PeerinfoDecode, CutAfterItem8KeepsTheRestUnchanged) {
  Peerinfo p = samplePeer();
  const base::Bytes bytes = p.ToBytes("ID");
  // Adds up to 57: prefix, low group half, UDPUrl (4+3), IP (4+8), two 64-bit time words,
  // Publickey (4+2) and the CanDirectConnect byte.
  const std::size_t item8End = 11 + 4 + 7 + 12 + 16 + 6 + 1;
  Peerinfo back;
  back.Mask = 99;
  back.StunHost = "old";
  back.LocalURL = {"old"};
  back.FromBytes(base::ByteView(bytes).first(item8End));
  EXPECT_EQ(back.UDPUrl, "a:1");
  EXPECT_EQ(back.IP, "10.0.0.2");
  EXPECT_EQ(back.UpdateTime, p.UpdateTime);
  EXPECT_EQ(back.Publickey, p.Publickey);
  EXPECT_TRUE(back.CanDirectConnect);
  // Just the low half was reached; the high half 0x11223344 lies beyond the cut.
  EXPECT_EQ(back.Group, 0x55667788u);
  EXPECT_EQ(back.Mask, 99);
  EXPECT_EQ(back.StunHost, "old");
  EXPECT_EQ(back.LocalURL, std::vector<std::string>{"old"});
}

TEST(PeerinfoDecode, CutInsideLocalURLKeepsEarlierEntries) {
  Peerinfo p = samplePeer();
  const base::Bytes bytes = p.ToBytes("ID");
  const std::size_t firstEntryEnd = 11 + 4 + 7 + 12 + 16 + 6 + 1 + 4 + 5;
  Peerinfo back;
  // 57 bytes plus the count and the first entry (4+1) make 66. Five more cover the length of "yz"
  // and its first letter, so that entry is dropped whole.
  back.FromBytes(base::ByteView(bytes).first(firstEntryEnd + 5));  // "yz" entry incomplete
  EXPECT_EQ(back.LocalURL, std::vector<std::string>{"x"});
  EXPECT_TRUE(back.Mac.empty());
}

// Version 1 has no high group word, so the word after the eight reserved bytes is NatType, here 4.
// Read as version 2, that 4 would end up in the upper half of Group.
TEST(PeerinfoDecode, Version1RecordHas32BitGroupAndNatType) {
  const base::Bytes v1 =
      hex("76657273696f6e 01000000 ffffffff 00000000 00000000 0000000000000000"
          "0000000000000000 00000000 00 00000000 00000000 10000000 00 00000000"
          "00000000 00000000 0000000000000000 04000000 00000000 00000000 00000000");
  Peerinfo p;
  p.FromBytes(v1);
  EXPECT_EQ(p.Group, 0xffffffffULL);
  EXPECT_EQ(p.Mask, 16);
  EXPECT_EQ(p.NatType, NATType::FullCone);
}

// Lengths are signed 32-bit words: ffffff7f is 2,147,483,647 and fbffffff is -5. Group comes
// before the bad length in each case and must survive as 1.
TEST(PeerinfoDecode, HostileLengthsStopDecoding) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"text length beyond data", std::string(kPrefixV2) + "01000000 ffffff7f 61"},
      {"negative text length is empty", std::string(kPrefixV2) + "01000000 fbffffff 00000000"},
      {"huge LAN count", std::string(kPrefixV2) + "01000000 00000000 00000000 0000000000000000"
                                                  "0000000000000000 00000000 00 ffffff7f 00000000 00000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peerinfo p;
    p.FromBytes(hex(c.bytes));
    EXPECT_EQ(p.Group, 1u);
    EXPECT_TRUE(p.UDPUrl.empty());
    EXPECT_TRUE(p.LocalURL.empty());
  }
}

// Times are clamped to a range that any two of them can be compared in,
// and a clamped time is written back as exactly the same time.
TEST(PeerinfoDecode, ExtremeTimesAreClampedAndStable) {
  struct Case {
    const char* seconds;
    const char* nanos;
    std::int64_t expectedSeconds;
  } cases[] = {
      {"ffffffffffffff7f", "ffffffffffffff7f", 4'000'000'000},
      {"0000000000000080", "0000000000000080", -4'000'000'000},
      {"00000000000000ff", "9c9c9c9c9c9c9c9c", -4'000'000'000},
      {"0100000000000000", "00ca9a3b00000000", 2},  // 1 s + 1e9 ns carries
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const base::Bytes bytes =
        hex(std::string(kPrefixV2) + "00000000 00000000 00000000" + c.seconds + c.nanos);
    Peerinfo p;
    p.FromBytes(bytes);
    EXPECT_EQ(p.UpdateTime, base::fromUnixSeconds(c.expectedSeconds));
    Peerinfo copy = p;
    Peerinfo again;
    again.FromBytes(copy.ToBytes(""));
    EXPECT_EQ(again.UpdateTime, p.UpdateTime);
    // The upper limit lies in the future of this clock value and counts as alive; the other times
    // are more than 180 s old.
    EXPECT_EQ(p.IsDead(base::fromUnixSeconds(1'700'000'000)), c.expectedSeconds < 1'700'000'000 - 180);
  }
}

TEST(PeerinfoText, KeyStringAndPrint) {
  Peerinfo p = samplePeer();
  p.Publickey = base::toBytes("aGVsbG8=");  // "hello"
  EXPECT_EQ(p.Key(), "0a:1b:2c:3d:4e:5f@1234605616436508552@0");
  EXPECT_EQ(p.PrintToString(),
            "Group:1234605616436508552\n UDPUrl:a:1\n IP:10.0.0.2\n Publickey:hello\n LocalURL:[x yz]\n"
            " WorkChanID:0\n Mac:0a:1b:2c:3d:4e:5f\n CanDirectConnet:true");
  p.Publickey = base::toBytes("aGVs-bG8=");  // decodes "hel", then stops
  EXPECT_NE(p.PrintToString().find(" Publickey:hel\n"), std::string::npos);

  const char* oldTz = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv.
  std::string saved = oldTz ? oldTz : "";
  // String() prints local time, so the zone is fixed to UTC for the expected text and restored
  // below. EXPECT_EQ does not leave the test on failure, so the restoring still runs.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(p.String(), "a:1,10.0.0.2,2023-11-14 22:13:20");
  if (oldTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// Both limits are inclusive: a peer aged exactly 180 s is alive and 1 ns more makes it dead, with
// no rounding to seconds.
TEST(Liveness, PeerFreshFor180SecondsRouterLiveFor300) {
  const base::WallTime now = base::fromUnixSeconds(1'700'000'000);
  Peerinfo peer;
  Routerinfo router;
  struct Case {
    base::WallTime::duration age;
    bool peerDead;
    bool routerDead;
  } cases[] = {
      {0s, false, false},  {180s, false, false},   {180s + 1ns, true, false},
      {300s, true, false}, {300500ms, true, true}, {-10s, false, false},  // clock moved back: still fresh
  };
  for (const auto& c : cases) {
    peer.UpdateTime = now - c.age;
    router.UpdateTime = now - c.age;
    EXPECT_EQ(peer.IsDead(now), c.peerDead) << c.age.count();
    EXPECT_EQ(router.IsDead(now), c.routerDead) << c.age.count();
  }
}

}  // namespace
}  // namespace vez::wire
