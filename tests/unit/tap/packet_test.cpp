/*
 * Checks which addresses, ports and protocol names are read from raw IP packets, and where the IP
 * packet begins in an Ethernet frame. Two builders make small valid starting packets, which the
 * tables cut, extend or alter to reach each boundary. A field that the packet is too short for
 * comes back empty, while those before it stay readable.
 */
#include "tap/packet.hpp"

#include <gtest/gtest.h>

#include "responder_support.hpp"

namespace vez::tap {
namespace {

using testing::firstBytes;

// IPv4 header (IHL 5) 10.8.0.7 -> 10.8.0.9 with protocol `proto`, then 4 bytes.
base::Bytes ipv4(std::uint8_t proto, base::Bytes tail = {0x1F, 0x90, 0x00, 0x50}) {
  // The length field stays 24 whatever the tail, so results for longer packets rest on the bytes
  // present. The default tail reads as ports 0x1F90 = 8080 and 0x0050 = 80.
  base::Bytes p = {0x45, 0, 0, 24, 0, 0, 0, 0, 64, proto, 0, 0, 10, 8, 0, 7, 10, 8, 0, 9};
  p.insert(p.end(), tail.begin(), tail.end());
  return p;
}

// IPv6 header fd00::7 -> 2001:db8::1 with next header `next`, then 4 bytes.
base::Bytes ipv6(std::uint8_t next) {
  base::Bytes p = {0x60, 0, 0, 0, 0, 4, next, 64};
  base::Bytes src = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  base::Bytes dst = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  p.insert(p.end(), src.begin(), src.end());
  p.insert(p.end(), dst.begin(), dst.end());
  // Ports 0x1388 = 5000 and 0x0035 = 53.
  p.insert(p.end(), {0x13, 0x88, 0x00, 0x35});
  return p;
}

struct PacketCase {
  const char* name;
  base::Bytes packet;
  const char* source;
  const char* destination;
  PortInfo sourcePort;
  PortInfo destinationPort;
};

TEST(IPPackage, AddressesAndPortsFromEveryKindOfPacket) {
  const auto shortV4 = firstBytes(ipv4(6), 19);
  auto ihl6 = ipv4(6, {0, 0, 0, 0, 0x01, 0xBB, 0x00, 0x16});
  // An IHL of 6 means 6 * 4 = 24 header bytes, so the four zeros in the tail become options and
  // the ports start at 0x01BB = 443.
  ihl6[0] = 0x46;
  // ICMP has no ports, so the same four bytes are reported: type 8 and code 0 give 0x0800, the
  // checksum gives 0xF7FF. An IPv4 destination fills bytes 16 to 19, which is why 19 bytes yield
  // the source only.
  const PacketCase cases[] = {
      {"tcp", ipv4(6), "10.8.0.7", "10.8.0.9", {8080, "TCP"}, {80, "TCP"}},
      {"icmp type and code",
       ipv4(1, {8, 0, 0xF7, 0xFF}),
       "10.8.0.7",
       "10.8.0.9",
       {0x0800, "ICMP"},
       {0xF7FF, "ICMP"}},
      {"unnamed protocol", ipv4(47), "10.8.0.7", "10.8.0.9", {8080, ""}, {80, ""}},
      {"options move the ports", ihl6, "10.8.0.7", "10.8.0.9", {443, "TCP"}, {22, "TCP"}},
      {"no room for ports", firstBytes(ipv4(17), 20), "10.8.0.7", "10.8.0.9", {}, {}},
      {"19 bytes: source only", shortV4, "10.8.0.7", "", {}, {}},
      {"udp over ipv6", ipv6(17), "fd00::7", "2001:db8::1", {5000, "UDP"}, {53, "UDP"}},
      {"icmpv6", ipv6(58), "fd00::7", "2001:db8::1", {5000, "IPv6-ICMP"}, {53, "IPv6-ICMP"}},
      {"ipv6 header only", firstBytes(ipv6(6), 40), "fd00::7", "2001:db8::1", {}, {}},
      {"ipv6 source only", firstBytes(ipv6(6), 24), "fd00::7", "", {}, {}},
      {"version 5",
       base::Bytes{0x55, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
       "",
       "",
       {},
       {}},
      {"empty", {}, "", "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const IPPackage p(c.packet);
    EXPECT_EQ(p.SourceIP(), c.source);
    EXPECT_EQ(p.DestinationIP(), c.destination);
    EXPECT_EQ(p.SourcePort(), c.sourcePort);
    EXPECT_EQ(p.DestinationPort(), c.destinationPort);
  }
}

TEST(EtherNetPackage, IPPackageStartsBehindTheHeaderTheTypeFieldNames) {
  struct Case {
    std::uint16_t typeOrLength;
    std::size_t frameBytes;
    std::optional<std::size_t> offset;
  };
  // Up to 1500 the field is a length, and 8 more header bytes put the packet at 14 + 8 = 22; from
  // 1536 it is a type and the packet starts at 14. Values between are neither. A frame that ends
  // right at the offset still gives a packet, an empty one.
  const Case cases[] = {
      {0x0800, 34, 14},
      {0x86DD, 54, 14},
      {1536, 14, 14},
      {1500, 40, 22},
      {46, 22, 22},
      {46, 21, std::nullopt},
      {1501, 60, std::nullopt},
      {1535, 60, std::nullopt},
      {0x0800, 13, std::nullopt},
  };
  for (const auto& c : cases) {
    base::Bytes frame(c.frameBytes, 0xAB);
    // The 13-byte frame has no byte 13 to write to.
    if (frame.size() >= 14) {
      frame[12] = static_cast<std::uint8_t>(c.typeOrLength >> 8);
      frame[13] = static_cast<std::uint8_t>(c.typeOrLength);
    }
    auto ip = EtherNetPackage(frame).IPPackage();
    ASSERT_EQ(ip.has_value(), c.offset.has_value()) << c.typeOrLength << " / " << c.frameBytes;
    if (ip) {
      // Equal pointers show that the packet is a view into the frame, not a copy.
      EXPECT_EQ(ip->bytes().data(), frame.data() + *c.offset);
    }
  }
}

TEST(EtherNetPackage, AddressesOfTheCarriedPacket) {
  base::Bytes frame(14, 0);
  frame[12] = 0x08;
  auto packet = ipv4(6);
  frame.insert(frame.end(), packet.begin(), packet.end());
  EXPECT_EQ(EtherNetPackage(frame).SourceIP(), "10.8.0.7");
  EXPECT_EQ(EtherNetPackage(frame).DestinationIP(), "10.8.0.9");
  EXPECT_EQ(EtherNetPackage(base::ByteView(frame).first(10)).DestinationIP(), "");
}

}  // namespace
}  // namespace vez::tap
