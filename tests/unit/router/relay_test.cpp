/*
 * Checks which messages the router passes on from one member to another, and that it passes them
 * on byte for byte. Every case starts with a and b in one group and a stranger in another, then
 * sends a single message from the row's sender. Data frames are routed by destination MAC, then by
 * virtual IP; scan requests go to the address in the envelope's domain. The expected result is
 * exactly one datagram to the named address, or none.
 */
#include "router_fixture.hpp"
#include "wire/key_text.hpp"

namespace vez::router::testing {
namespace {

using wire::MessageType;

// An Ethernet frame to dstMac with an IPv4 header to dstIp (clear headers).
base::Bytes frame(const base::Bytes& dstMac, std::array<std::uint8_t, 4> dstIp) {
  // Ethernet header, IPv4 header and 8 bytes of payload. Bytes 12 and 13 form EtherType 0x0800,
  // 0x45 means version 4 with a 20-byte header, and the destination IP sits 16 bytes into that
  // header, at 30 to 33. The source fields stay zero.
  base::Bytes f(14 + 20 + 8, 0);
  std::copy(dstMac.begin(), dstMac.end(), f.begin());
  f[12] = 0x08;
  f[14] = 0x45;
  std::copy(dstIp.begin(), dstIp.end(), f.begin() + 14 + 16);
  return f;
}

// Rows with this MAC can be delivered by virtual IP only.
const base::Bytes kUnknownMac = {2, 0, 0, 0, 0, 0x77};

// dstMac, dstIp and envelopeGroup are used for DataPackage rows only, and domain for the scan rows
// only.
struct RelayCase {
  const char* name;
  const char* sender;  // "a", "b", "stranger", "outsider" (not a member), "expired"
  MessageType type;
  base::Bytes dstMac;
  std::array<std::uint8_t, 4> dstIp;
  std::uint64_t envelopeGroup;
  std::string domain;
  const char* expectedTo;  // nullptr: dropped
};

void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

// RouterFixture already brings the gtest base class, so only the parameter interface is added;
// TestWithParam would bring that base in twice.
class RelayTest : public RouterFixture, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(RelayTest, PassesOnlyBetweenLiveMembersOfOneGroup) {
  const RelayCase& c = GetParam();
  const Node a = nodeA(), b = nodeB(), stranger = otherGroup();
  pulse(a);
  pulse(b);
  pulse(stranger);
  std::string sender = c.sender;
  if (sender == "expired") {
    // a stops pulsing; b and the stranger go on.
    for (int i = 0; i < 5; ++i) {
      advance(std::chrono::seconds(30));
      pulse(b);
      pulse(stranger);
    }
    // The address is the one a joined with, so expiry after 150 s of silence is all that sets this
    // case apart from a live sender.
    sender = a.address;
  } else if (sender == "a") {
    sender = a.address;
  } else if (sender == "b") {
    sender = b.address;
  } else if (sender == "stranger") {
    sender = stranger.address;
  } else {
    sender = "203.0.113.50:999";
  }
  // Drops the pulse replies and introductions, so that whatever is taken later was caused by the
  // message under test.
  sink_.take();

  base::Bytes message;
  if (c.type == MessageType::DataPackage) {
    message = envelope(c.type, frame(c.dstMac, c.dstIp), c.envelopeGroup);
  } else {
    message = envelope(c.type, a.record().ToBytes("p"), 0, c.domain);
  }
  core_.onMessage(Port::kMain, message, sender);
  auto sent = sink_.take();
  if (!c.expectedTo) {
    EXPECT_TRUE(sent.empty());
    return;
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, c.expectedTo);
  EXPECT_EQ(sent[0].from, Port::kMain);
  EXPECT_EQ(sent[0].raw, message);  // unchanged
}

const char* const kA = "198.51.100.10:4000";
const char* const kB = "198.51.100.11:5000";

// The pairs of rows show what decides. KeyWinsOverIP carries b's MAC with a's IP and goes to b.
// BackTheOtherWay passes with group 0 in its envelope, while CrossGroupByKey claims 77 and is
// dropped: the sender's membership counts, not the group it writes.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayTest,
    ::testing::Values(
        RelayCase{"ByDestinationKey", "a", MessageType::DataPackage, nodeB().mac, {10, 9, 9, 9}, 77, "", kB},
        RelayCase{"KeyWinsOverIP", "a", MessageType::DataPackage, nodeB().mac, {10, 8, 0, 1}, 77, "", kB},
        RelayCase{"ByVirtualIP", "a", MessageType::DataPackage, kUnknownMac, {10, 8, 0, 2}, 77, "", kB},
        RelayCase{"BackTheOtherWay", "b", MessageType::DataPackage, kUnknownMac, {10, 8, 0, 1}, 0, "", kA},
        RelayCase{
            "NobodyOwnsIt", "a", MessageType::DataPackage, kUnknownMac, {10, 8, 0, 99}, 77, "", nullptr},
        RelayCase{"ToItself", "a", MessageType::DataPackage, nodeA().mac, {10, 8, 0, 1}, 77, "", nullptr},
        RelayCase{"UnknownSender",
                  "outsider",
                  MessageType::DataPackage,
                  nodeB().mac,
                  {10, 8, 0, 2},
                  77,
                  "",
                  nullptr},
        RelayCase{"ExpiredSender",
                  "expired",
                  MessageType::DataPackage,
                  nodeB().mac,
                  {10, 8, 0, 2},
                  77,
                  "",
                  nullptr},
        RelayCase{"CrossGroupByKey",
                  "stranger",
                  MessageType::DataPackage,
                  nodeB().mac,
                  {10, 8, 0, 2},
                  77,
                  "",
                  nullptr},
        RelayCase{"CrossGroupByIP",
                  "stranger",
                  MessageType::DataPackage,
                  kUnknownMac,
                  {10, 8, 0, 2},
                  88,
                  "",
                  nullptr},
        RelayCase{"StartReplyScanToMember", "a", MessageType::StartReplyScan, {}, {}, 0, kB, kB},
        RelayCase{"StopReplyScanToMember", "a", MessageType::StopReplyScan, {}, {}, 0, kB, kB},
        RelayCase{
            "ScanToUnknownAddress", "a", MessageType::StartReplyScan, {}, {}, 0, "203.0.113.9:1", nullptr},
        RelayCase{"ScanFromOutsider", "outsider", MessageType::StartReplyScan, {}, {}, 0, kB, nullptr},
        RelayCase{"ScanAcrossGroups", "stranger", MessageType::StartReplyScan, {}, {}, 0, kB, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vez::router::testing
