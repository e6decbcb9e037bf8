/*
 * Checks the answers to ARP requests and IPv6 neighbour solicitations. Questions are built from
 * hex, handed over with a ResponderAddress and the fixture's MacSource, and the replies compared
 * byte by byte. A known peer is answered with its table address and another address inside the
 * network with a fresh one, while questions from outside the network or about the own address get
 * no reply.
 */
#include "tap/responder.hpp"

#include <gtest/gtest.h>

#include "responder_support.hpp"

namespace vez::tap {
namespace {

using testing::firstBytes;
using testing::hexBytes;
using testing::operator+;

// ARP request from the system (02:00:00:00:00:01, 10.8.0.7) for `target`.
base::Bytes arpRequest(std::string_view target) {
  // With a target of eight hex digits the frame has 14 + 28 = 42 bytes, the least that holds a
  // whole request.
  return hexBytes("ffffffffffff 020000000001 0806 0001 0800 06 04 0001 020000000001 0a080007 000000000000") +
         hexBytes(target);
}

// Neighbour solicitation from fd00::7 for `target`, with the source
// link-layer address option (payload 32) or without it (payload 24).
base::Bytes solicitation(std::string_view target, bool withOption = true) {
  // One fixed checksum, 1234, serves for all targets, so the replies expected below do not depend
  // on it being right.
  auto frame =
      hexBytes(std::string("3333ff000009 020000000001 86dd 60000000") + (withOption ? "0020" : "0018") +
               "3a ff fd000000000000000000000000000007 ff0200000000000000000001ff000009"
               "8700 1234 00000000") +
      hexBytes(target);
  if (withOption) frame = frame + hexBytes("0101 020000000001");
  return frame;
}

class Responder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both peers share one MAC, so ARP and neighbour replies show the same six bytes.
    macs.table["10.8.0.9"] = macs.table["fd00::9"] = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
  }

  ResponderAddress v4 = *ResponderAddress::fromTapIP("10.8.0.7/24");
  ResponderAddress v6 = *ResponderAddress::fromTapIP("fd00::7/64");
  testing::TableMacs macs;
};

TEST_F(Responder, ArpReplyForAKnownPeerMatchesHandBuiltBytes) {
  auto reply = replyArp(arpRequest("0a080009"), v4, macs.source());
  ASSERT_TRUE(reply);
  // Sender and target change places, and the peer's MAC stands both as Ethernet source and as ARP
  // sender. The 18 zeros pad 42 bytes to 60, the Ethernet minimum without its trailing checksum.
  EXPECT_EQ(*reply, hexBytes("020000000001 0a0b0c0d0e0f 0806"
                             "0001 0800 06 04 0002 0a0b0c0d0e0f 0a080009 020000000001 0a080007"
                             "000000000000000000000000000000000000"));
}

TEST_F(Responder, UnknownAddressInsideTheNetworkGetsAFreshAddressEachTime) {
  auto first = replyArp(arpRequest("0a080063"), v4, macs.source());
  auto second = replyArp(arpRequest("0a080063"), v4, macs.source());
  ASSERT_TRUE(first && second);
  // Bytes 22 to 27 hold the ARP sender's MAC, bytes 6 to 11 the Ethernet source; both must carry
  // the same draw. The second request gets a new one, so draws are not remembered.
  EXPECT_EQ(base::Bytes(first->begin() + 22, first->begin() + 28), hexBytes("000102030401"));
  EXPECT_EQ(base::Bytes(second->begin() + 22, second->begin() + 28), hexBytes("000102030402"));
  EXPECT_EQ(base::Bytes(first->begin() + 6, first->begin() + 12), hexBytes("000102030401"));
}

TEST_F(Responder, ArpQuestionsThatAreNotOursGoUnanswered) {
  const std::pair<const char*, base::Bytes> cases[] = {
      {"outside the network", arpRequest("0a080109")},
      {"own address (gratuitous)", arpRequest("0a080007")},
      {"41 bytes", firstBytes(arpRequest("0a080009"), 41)},
      {"empty", {}},
  };
  auto notEthernetIpv4 = arpRequest("0a080009");
  notEthernetIpv4[18] = 8;  // 8-byte hardware addresses
  for (const auto& [name, frame] : cases) EXPECT_FALSE(replyArp(frame, v4, macs.source())) << name;
  EXPECT_FALSE(replyArp(notEthernetIpv4, v4, macs.source()));
  EXPECT_EQ(macs.freshDrawn, 0) << "nothing outside the network draws an address";
}

TEST_F(Responder, NeighbourAdvertisementMatchesHandBuiltBytesAndChecksum) {
  auto reply =
      replyNeighbourSolicitation(solicitation("fd000000000000000000000000000009"), v6, macs.source());
  ASSERT_TRUE(reply);
  // Checksum 0x7a60 worked out by hand over the pseudo-header (RFC 8200 8.1).
  EXPECT_EQ(*reply,
            hexBytes("020000000001 0a0b0c0d0e0f 86dd"
                     "60000000 0020 3a ff fd000000000000000000000000000009 fd000000000000000000000000000007"
                     "88 00 7a60 e0000000 fd000000000000000000000000000009 02 01 0a0b0c0d0e0f"));
  // 14 Ethernet, 40 IPv6 and 32 ICMPv6 bytes make 86.
  EXPECT_EQ(reply->size(), kNeighbourAdvertisementBytes);
}

TEST_F(Responder, AdvertisementCarriesItsOwnPayloadLength) {
  auto reply =
      replyNeighbourSolicitation(solicitation("fd000000000000000000000000000009", false), v6, macs.source());
  ASSERT_TRUE(reply);
  // The question announced 24 bytes, but the reply always adds its own 8-byte address option.
  // Copying the length would cut that option off, and the checksum covers the length too.
  EXPECT_EQ((*reply)[18], 0x00);
  EXPECT_EQ((*reply)[19], 0x20) << "32 bytes follow the IPv6 header";
  EXPECT_EQ((*reply)[56], 0x7a);
  EXPECT_EQ((*reply)[57], 0x60);
}

TEST_F(Responder, SolicitationsThatAreNotOursOrTooShortGoUnanswered) {
  // A full target ends at 14 + 40 + 24 = 78 bytes, so the cut at 77 loses its last byte.
  const auto ok = solicitation("fd000000000000000000000000000009");
  const std::pair<const char*, base::Bytes> cases[] = {
      {"outside the network", solicitation("20010db8000000000000000000000009")},
      {"own address", solicitation("fd000000000000000000000000000007")},
      {"body shorter than a target", firstBytes(ok, 77)},
      {"header only", firstBytes(ok, 54)},
      {"empty", {}},
  };
  for (const auto& [name, frame] : cases)
    EXPECT_FALSE(replyNeighbourSolicitation(frame, v6, macs.source())) << name;
  auto v4Responder =
      replyNeighbourSolicitation(solicitation("fd000000000000000000000000000063"), v4, macs.source());
  EXPECT_FALSE(v4Responder) << "an IPv4 network answers no IPv6 question";
  auto mapped =
      replyNeighbourSolicitation(solicitation("00000000000000000000ffff0a080009"), v4, macs.source());
  EXPECT_FALSE(mapped) << "an IPv4-mapped target is no IPv6 neighbour, even inside the IPv4 network";
}

TEST_F(Responder, FreshAddressAdvertisedForUnknownNeighbour) {
  auto reply =
      replyNeighbourSolicitation(solicitation("fd000000000000000000000000000063"), v6, macs.source());
  ASSERT_TRUE(reply);
  // The option starts at 78 with its type and length, which leaves the MAC in the last six bytes.
  EXPECT_EQ(base::Bytes(reply->begin() + 80, reply->end()), hexBytes("000102030401"));
  const auto target = *net::IPAddress::parse("fd00::63");
  const auto asker = *net::IPAddress::parse("fd00::7");
  base::Bytes icmp(reply->begin() + 54, reply->end());
  // Adding a checksum to the sum it complements gives 0xFFFF, and the complement of that is 0.
  EXPECT_EQ(icmpv6Checksum(target, asker, icmp), 0) << "a message with its checksum sums to zero";
}

TEST(Icmpv6Checksum, MatchesAnIndependentlyComputedValue) {
  // 2001:db8:0:1::1 -> fe80::200:ff:fe00:1, advertisement with 00:01:02:03:04:05: 0x34a2.
  const auto message = hexBytes("8800 0000 e0000000 20010db8000000010000000000000001 0201 000102030405");
  // The checksum field in the message is zero, so the result is the value a sender would store
  // there.
  EXPECT_EQ(icmpv6Checksum(*net::IPAddress::parse("2001:db8:0:1::1"),
                           *net::IPAddress::parse("fe80::200:ff:fe00:1"), message),
            0x34a2);
}

}  // namespace
}  // namespace vez::tap
