/*
 * Checks how an IP packet gets its Ethernet header and how frames are sorted by kind. Frames are
 * written as hex and compared by bytes, while TableMacs supplies the addresses and counts how many
 * were drawn fresh.
 */
#include "tap/framing.hpp"

#include <gtest/gtest.h>

#include "responder_support.hpp"

namespace vez::tap {
namespace {

using testing::hexBytes;

const MacAddress kOwn = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

TEST(BuildEntherNetFromIPPackage, KnownPeerGetsItsAddressOthersARandomOne) {
  testing::TableMacs macs;
  macs.table["10.8.0.9"] = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
  const auto toPeer = hexBytes("45000014 00000000 40060000 0a080007 0a080009");
  auto frame = BuildEntherNetFromIPPackage(toPeer, kOwn, macs.source());
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, hexBytes("0a0b0c0d0e0f 02aabbccddee 0800 45000014 00000000 40060000 0a080007 0a080009"));
  EXPECT_EQ(macs.freshDrawn, 0);

  auto toStranger = toPeer;
  toStranger[19] = 10;
  frame = BuildEntherNetFromIPPackage(toStranger, kOwn, macs.source());
  ASSERT_TRUE(frame);
  EXPECT_EQ(base::Bytes(frame->begin(), frame->begin() + 14), hexBytes("000102030401 02aabbccddee 0800"));

  const auto v6 = hexBytes("60000000 00000000");  // too short for addresses: still framed, randomly
  // The same source goes on counting, so this second draw ends in 02.
  frame = BuildEntherNetFromIPPackage(v6, MacAddress{}, macs.source());
  ASSERT_TRUE(frame);
  EXPECT_EQ(base::Bytes(frame->begin(), frame->begin() + 14), hexBytes("000102030402 000000000000 86dd"));
}

TEST(BuildEntherNetFromIPPackage, EmptyPacketIsNotFramed) {
  testing::TableMacs macs;
  EXPECT_FALSE(BuildEntherNetFromIPPackage({}, kOwn, macs.source()));
  // The packet is refused before an address is drawn for it.
  EXPECT_EQ(macs.freshDrawn, 0);
}

TEST(ClassifyFrame, ResponderFramesAreKeptFromTheNetwork) {
  // The first row has 13 bytes, one short of an Ethernet header. In the IPv6 rows 64 zeros fill
  // the 32 address bytes, from 22 to 53; with 62 the frame ends before the type byte and counts as
  // Data.
  const std::pair<std::string, FrameKind> cases[] = {
      {std::string("ffffffffffff 020000000001 08"), FrameKind::TooShort},
      {"ffffffffffff 020000000001 0806", FrameKind::Arp},
      {"ffffffffffff 020000000001 0800 45", FrameKind::Data},
      // IPv6, next header 58, ICMPv6 type 135 at offset 54.
      {"3333ff000009 020000000001 86dd 60000000 0020 3a ff" + std::string(64, '0') + "87",
       FrameKind::NeighbourSolicitation},
      {"3333ff000009 020000000001 86dd 60000000 0020 3a ff" + std::string(64, '0') + "88", FrameKind::Data},
      {"3333ff000009 020000000001 86dd 60000000 0020 11 ff" + std::string(64, '0') + "87", FrameKind::Data},
      {"3333ff000009 020000000001 86dd 60000000 0020 3a ff" + std::string(62, '0'), FrameKind::Data},
  };
  for (const auto& [hex, kind] : cases) EXPECT_EQ(classifyFrame(hexBytes(hex)), kind) << hex;
}

}  // namespace
}  // namespace vez::tap
