/*
 * Feeds hand-built Ethernet frames to an AcTable and checks which ones its port lists let through.
 * InitPort fills four lists, for TCP and UDP, inbound and outbound; CanPortIn then judges a frame
 * by its destination port and CanPortOut by its source port. An empty list leaves its protocol and
 * direction open, and a frame whose ports cannot be read passes. Further tests pin down how
 * parsePortList turns text into ranges and which log lines malformed items and dropped packets
 * produce.
 */
#include "policy/ac_table.hpp"

#include <gtest/gtest.h>

#include "base/byte_writer.hpp"
#include "vez_test/log_capture.hpp"

namespace vez::policy {
namespace {

constexpr std::uint8_t kIcmp = 1;
constexpr std::uint8_t kTcp = 6;
constexpr std::uint8_t kUdp = 17;

enum class Framing { EthernetV4, EthernetV6, Llc8023V4 };

// A frame with a minimal IP header and the two ports behind it, written
// byte by byte as they appear on the wire.
base::Bytes frame(Framing framing, std::uint8_t protocol, std::uint16_t src, std::uint16_t dst) {
  base::Bytes out;
  base::ByteWriter w(out);
  for (int i = 0; i < 12; ++i) w.u8(0x02);  // destination and source MAC
  if (framing == Framing::Llc8023V4) {
    w.u16be(46);                                                  // 802.3 length
    // The last two bytes of the SNAP header, 0x0800, are the EtherType for IPv4. The IP header
    // therefore starts at offset 22 here instead of 14.
    w.bytes(base::Bytes{0xaa, 0xaa, 0x03, 0, 0, 0, 0x08, 0x00});  // LLC/SNAP
  } else {
    w.u16be(framing == Framing::EthernetV6 ? 0x86dd : 0x0800);
  }
  if (framing == Framing::EthernetV6) {
    w.u32be(0x60000000);
    // The IPv6 payload length counts what follows the 40-byte header: 4 bytes of ports and 16 of
    // padding.
    w.u16be(20);
    w.u8(protocol);  // next header
    w.u8(64);
    // Two 16-byte addresses in one run; bytes 15 and 31 are the last of each, so source and
    // destination are both ::1.
    for (int i = 0; i < 32; ++i) w.u8(i == 15 || i == 31 ? 1 : 0);
  } else {
    // Version 4 with a header of 5 words, 20 bytes, so in an untagged Ethernet frame the ports
    // start at offset 14 + 20 = 34.
    w.u8(0x45);
    for (int i = 1; i < 9; ++i) w.u8(0);
    w.u8(protocol);
    for (int i = 10; i < 20; ++i) w.u8(0);
  }
  w.u16be(src);
  w.u16be(dst);
  for (int i = 0; i < 16; ++i) w.u8(0);
  return out;
}

struct CheckCase {
  const char* name;
  const char* tcpIn;
  const char* tcpOut;
  const char* udpIn;
  const char* udpOut;
  Framing framing;
  std::uint8_t protocol;
  std::uint16_t src;
  std::uint16_t dst;
  bool in;   // CanPortIn (judged by dst)
  bool out;  // CanPortOut (judged by src)
};

// The port numbers are chosen to expose wrong handling. 70000 cut to 16 bits would be 4464, so a
// dropped 4464 shows that the value does not wrap; the entry also still counts as a list, which
// therefore blocks. "a,b" yields no range at all, so that list stays empty and open. For ICMP the
// values stand where ports would be, and neither is the listed port 1.
const CheckCase kCheckCases[] = {
    {"all lists empty: TCP", "", "", "", "", Framing::EthernetV4, kTcp, 51000, 22, true, true},
    {"all lists empty: UDP", "", "", "", "", Framing::EthernetV4, kUdp, 1, 2, true, true},
    {"tcp in listed range", "22,8000-8010", "", "", "", Framing::EthernetV4, kTcp, 1, 8005, true, true},
    {"tcp in not listed", "22,8000-8010", "", "", "", Framing::EthernetV4, kTcp, 1, 80, false, true},
    {"tcp in list leaves udp open", "22,8000-8010", "", "", "", Framing::EthernetV4, kUdp, 1, 80, true, true},
    {"answer to own connection lands on ephemeral port", "22", "", "", "", Framing::EthernetV4, kTcp, 22,
     51000, false, true},
    {"tcp out listed", "", "80", "", "", Framing::EthernetV4, kTcp, 80, 51000, true, true},
    {"tcp out not listed", "", "80", "", "", Framing::EthernetV4, kTcp, 51000, 80, true, false},
    {"udp in and out", "", "", "53", "5000-6000", Framing::EthernetV4, kUdp, 5500, 53, true, true},
    {"udp out not listed", "", "", "", "5000-6000", Framing::EthernetV4, kUdp, 4999, 53, true, false},
    {"icmp never filtered", "1", "1", "1", "1", Framing::EthernetV4, kIcmp, 0x0800, 0x0000, true, true},
    {"ipv6 tcp", "443", "", "", "", Framing::EthernetV6, kTcp, 1, 443, true, true},
    {"ipv6 tcp dropped", "443", "", "", "", Framing::EthernetV6, kTcp, 1, 80, false, true},
    {"802.3 llc frame", "443", "", "", "", Framing::Llc8023V4, kTcp, 1, 80, false, true},
    {"port above 65535 matches nothing", "70000", "", "", "", Framing::EthernetV4, kTcp, 1, 4464, false,
     true},
    {"range past 65535 covers the top", "65000-70000", "", "", "", Framing::EthernetV4, kTcp, 1, 65535, true,
     true},
    {"all items malformed leaves it open", "a,b", "", "", "", Framing::EthernetV4, kTcp, 1, 80, true, true},
};

TEST(AcTableCheck, Cases) {
  for (const auto& c : kCheckCases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;  // malformed items are logged; ParsePortList checks the lines
    AcTable table;
    table.InitPort(c.tcpIn, c.tcpOut, c.udpIn, c.udpOut);
    // One frame is judged in both directions, so each row also shows that a list for one direction
    // leaves the other alone.
    const base::Bytes f = frame(c.framing, c.protocol, c.src, c.dst);
    EXPECT_EQ(table.CanPortIn(f), c.in);
    EXPECT_EQ(table.CanPortOut(f), c.out);
  }
}

TEST(AcTableCheck, FramesWithoutPortInformationPass) {
  AcTable table;
  // Only port 1 is listed while the frames built below carry port 80, so a frame whose ports were
  // read would be refused both ways.
  table.InitPort("1", "1", "1", "1");
  base::Bytes unhandledLength = frame(Framing::EthernetV4, kTcp, 80, 80);
  unhandledLength[12] = 0x05;  // 0x05dd = 1501: neither a length nor an EtherType
  unhandledLength[13] = 0xdd;
  base::Bytes shortPacket = frame(Framing::EthernetV4, kTcp, 80, 80);
  // 37 bytes keep the source port and one byte of the destination port. CanPortOut must pass this
  // too, although the source port it judges by is complete.
  shortPacket.resize(14 + 20 + 3);  // ends before the ports are whole
  // The empty frame and the 13-byte one both end before the 14-byte Ethernet header does.
  const base::Bytes cases[] = {{}, base::Bytes(13, 0), unhandledLength, shortPacket};
  for (const auto& f : cases) {
    EXPECT_TRUE(table.CanPortIn(f)) << f.size();
    EXPECT_TRUE(table.CanPortOut(f)) << f.size();
  }
}

// A non-first fragment has no transport header; whatever sits at the port
// position is what gets judged (the filter keeps no state to do better).
TEST(AcTableCheck, FragmentJudgedByBytesAtPortPosition) {
  AcTable table;
  table.InitPort("8080", "", "", "");
  // 0x1f90 is 8080, the listed port, so the frame passes until the bytes at that position change.
  base::Bytes f = frame(Framing::EthernetV4, kTcp, 0x1f90, 0x1f90);
  f[14 + 6] = 0x00;  // fragment offset 185 (x8 bytes)
  f[14 + 7] = 0xb9;
  EXPECT_TRUE(table.CanPortIn(f));
  // Offset 36 is the high byte of the destination port: 0x1f90 becomes 0x0090, or 144, which is
  // not listed.
  f[14 + 22] = 0x00;
  EXPECT_FALSE(table.CanPortIn(f));
}

struct ParseCase {
  const char* text;
  PortList expected;
  std::vector<std::string> log;
};

TEST(ParsePortList, Cases) {
  // A bad item is skipped and parsing goes on, as "1-x,2" still gives port 2. Reversed bounds are
  // swapped, while an item with more than two parts is dropped without a log line. "-5" splits
  // into an empty part and "5", and the empty part is what fails; the log shows the parts joined
  // by a space. Empty text gives no error, but the empty item after a trailing comma does.
  const ParseCase cases[] = {
      {"", {}, {}},
      {"80,801-803", {{80, 80}, {801, 803}}, {}},
      {"803-801", {{801, 803}}, {}},
      {"+22", {{22, 22}}, {}},
      {"80, 81", {{80, 80}}, {"port  [ 81]  format error: parsing \" 81\": invalid syntax"}},
      {"90-80-70,443", {{443, 443}}, {}},
      {"-5", {}, {"port  [ 5]  format error: parsing \"\": invalid syntax"}},
      {"1-x,2", {{2, 2}}, {"port  [1 x]  format error: parsing \"x\": invalid syntax"}},
      {"99999999999999999999",
       {},
       {"port  [99999999999999999999]  format error: parsing "
        "\"99999999999999999999\": value out of range"}},
      {"80,", {{80, 80}}, {"port  []  format error: parsing \"\": invalid syntax"}},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    EXPECT_EQ(parsePortList(c.text), c.expected) << c.text;
    EXPECT_EQ(log.lines(), c.log) << c.text;
  }
}

TEST(AcTable, InitPortArgumentOrder) {
  AcTable table;
  // Four different ports make any mix-up between the argument order and the lists visible.
  table.InitPort("1", "2", "3", "4");
  EXPECT_EQ(table.tcpinports(), (PortList{{1, 1}}));
  EXPECT_EQ(table.tcpoutports(), (PortList{{2, 2}}));
  EXPECT_EQ(table.udpinports(), (PortList{{3, 3}}));
  EXPECT_EQ(table.udpoutports(), (PortList{{4, 4}}));
}

TEST(AcTable, DropLinesOnlyInDebugMode) {
  AcTable table;
  table.InitPort("22", "80", "", "");
  // Refused both ways: destination 8080 is not in the inbound list "22", nor source 51000 in the
  // outbound list "80".
  const base::Bytes f = frame(Framing::EthernetV4, kTcp, 51000, 8080);
  testing::LogCapture log;
  EXPECT_FALSE(table.CanPortIn(f));
  EXPECT_FALSE(table.CanPortOut(f));
  EXPECT_TRUE(log.lines().empty());
  base::Logger::instance().setDebug(true);
  EXPECT_FALSE(table.CanPortIn(f));
  EXPECT_FALSE(table.CanPortOut(f));
  // The logger is one instance for the whole process, so debug mode left on would reach later
  // tests.
  base::Logger::instance().setDebug(false);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"act.CanPortIn failed. 8080 / TCP", "不符合出口开放策略，包丢弃。"}));
}

}  // namespace
}  // namespace vez::policy
