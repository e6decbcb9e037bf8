/*
 * Pins down the UDP message envelope: the exact bytes ToBytes writes, which inputs FromBytes
 * accepts, and the texts made from a message. The version decides how the group is read: discarded
 * without a prefix, whole in version 1, and split in version 2 into a low word and a high word at
 * the very end. Decoding needs everything up to the end of Domain and fails with "EOF" otherwise;
 * what follows may be cut or surplus. UdpMsg holds its own data, while bytesToUdpMsgView returns a
 * view into the input bytes, which must outlive it.
 */
#include "wire/udp_msg.hpp"

#include <gtest/gtest.h>

#include <string>

#include "hex.hpp"
#include "vez_test/log_capture.hpp"

namespace vez::wire {
namespace {

using testing::hex;

TEST(UdpMsgEncode, EmptyRecordIs36BytesWithBothGroupHalves) {
  UdpMsg msg;
  msg.MsgType = MessageType::Pulse;
  msg.Group = 0x0000000100000002ULL;
  // "version", 2, type 3, P=0, low group, K=0, channel 0, D=0, high group.
  EXPECT_EQ(msg.ToBytes(), hex("76657273696f6e 02000000 03 00000000 02000000 00000000 00000000 00000000"
                               " 01000000"));
}

TEST(UdpMsgEncode, AllFieldsInOrder) {
  UdpMsg msg;
  msg.MsgType = MessageType::StartReplyScan;
  msg.Group = 0x1122334455667788ULL;
  msg.WorkChanID = -2;
  msg.Payload = {0xaa, 0xbb};
  msg.Cipherkey = {0xcc};
  msg.Domain = "h:1";
  EXPECT_EQ(msg.ToBytes(), hex("76657273696f6e 02000000 0e 02000000 aabb 88776655 01000000 cc feffffff"
                               " 03000000 683a31 44332211"));
  // The 6 variable bytes are Payload 2, Cipherkey 1 and Domain 3, on top of the 36 of an empty
  // record.
  EXPECT_EQ(msg.view().encodedSize(), kEnvelopeOverheadBytes + 6);
}

TEST(UdpMsgEncode, ReusedBufferIsClearedAndKeepsItsStorage) {
  UdpMsg msg;
  msg.Payload.assign(1400, 0x5a);
  base::Bytes out(5000, 0xff);
  msg.ToBytes(out);
  // Taken after the first encoding, so it is the second one that must leave the storage in place.
  // The new fill byte 0x11 would expose leftovers of the first message.
  const auto* storage = out.data();
  ASSERT_EQ(out.size(), kEnvelopeOverheadBytes + 1400);
  msg.Payload.assign(1400, 0x11);
  msg.ToBytes(out);
  EXPECT_EQ(out.data(), storage);
  EXPECT_EQ(out, msg.ToBytes());
}

struct DecodeCase {
  const char* name;
  const char* bytes;  // hex, spaces ignored
  bool ok;
  std::uint64_t group;
  std::int32_t channel;
  std::size_t payloadSize;
};

// Without the magic the first byte is already the message type: v0_group_word_discarded starts
// with 08, and its group word 5 is dropped. The length fbffffff is -5 and counts as empty, while a
// length of 16 with 2 bytes left fails. Rows with ok false do not use the last three columns.
const DecodeCase kDecodeCases[] = {
    {"v1_group_word_is_whole_group",
     "76657273696f6e 01000000 02 00000000 ffffffff 00000000 07000000 00000000", true, 4294967295ULL, 7, 0},
    {"v2_cut_after_domain_keeps_low_half",
     "76657273696f6e 02000000 06 00000000 07000000 00000000 00000000 00000000", true, 7, 0, 0},
    {"v2_full", "76657273696f6e 02000000 06 00000000 07000000 00000000 00000000 00000000 09000000", true,
     0x0000000900000007ULL, 0, 0},
    {"v0_group_word_discarded", "08 02000000 6162 05000000 00000000 03000000 00000000", true, 0, 3, 2},
    {"negative_payload_length_is_empty",
     "76657273696f6e 02000000 00 fbffffff 01000000 00000000 00000000 00000000 00000000", true, 1, 0, 0},
    {"trailing_bytes_ignored",
     "76657273696f6e 02000000 00 00000000 01000000 00000000 00000000 00000000 00000000 deadbeef", true, 1, 0,
     0},
    {"payload_length_beyond_end", "76657273696f6e 02000000 00 10000000 0102", false, 0, 0, 0},
    {"empty_input", "", false, 0, 0, 0},
    {"prefix_only", "76657273696f6e", false, 0, 0, 0},
};

TEST(UdpMsgDecode, Cases) {
  for (const auto& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    const base::Bytes bytes = hex(c.bytes);
    UdpMsg msg;
    const auto status = msg.FromBytes(bytes);
    ASSERT_EQ(status.ok(), c.ok) << (status.ok() ? "" : status.message());
    if (!c.ok) {
      EXPECT_EQ(status.message(), "EOF");
      continue;
    }
    EXPECT_EQ(msg.Group, c.group);
    EXPECT_EQ(msg.WorkChanID, c.channel);
    EXPECT_EQ(msg.Payload.size(), c.payloadSize);
  }
}

TEST(UdpMsgDecode, HugeLengthInShortMessageFailsWithEndOfData) {
  base::Bytes bytes = hex("76657273696f6e 02000000 00 40420f00");  // P = 1,000,000
  bytes.resize(100, 0);
  UdpMsg msg;
  auto status = msg.FromBytes(bytes);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "EOF");
  EXPECT_TRUE(msg.Payload.empty());
  // The length is compared with the bytes left before storage is reserved, so a small message
  // cannot force a large allocation.
  EXPECT_EQ(msg.Payload.capacity(), 0u);  // nothing was allocated for it
}

// Every cut before the end of Domain fails; every cut after it succeeds.
TEST(UdpMsgDecode, EveryTruncationBeforeDomainEndFails) {
  UdpMsg msg;
  msg.Payload = {1, 2, 3};
  msg.Cipherkey = {4};
  msg.Domain = "d";
  msg.Group = 0xabcdef0012345678ULL;
  const base::Bytes full = msg.ToBytes();
  // The last 4 bytes are the high group half. A cut inside them still succeeds, so for this
  // 41-byte message cuts 37 to 41 pass.
  const std::size_t domainEnd = full.size() - 4;
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    UdpMsg out;
    const auto status = out.FromBytes(base::ByteView(full).first(cut));
    EXPECT_EQ(status.ok(), cut >= domainEnd) << "cut at " << cut;
  }
}

TEST(UdpMsgDecode, ReusedRecordStartsEmpty) {
  UdpMsg msg;
  msg.Domain = "stale";
  msg.Cipherkey = {9, 9};
  msg.Group = 42;
  ASSERT_TRUE(msg.FromBytes(hex("08 02000000 6162 05000000 00000000 03000000 00000000")).ok());
  EXPECT_EQ(msg.Group, 0u);
  EXPECT_TRUE(msg.Domain.empty());
  EXPECT_TRUE(msg.Cipherkey.empty());
}

TEST(UdpMsgDecode, ViewPointsIntoTheDatagram) {
  UdpMsg msg;
  msg.Payload.assign(1400, 7);
  msg.Cipherkey = {1, 2};
  msg.Domain = "x";
  const base::Bytes bytes = msg.ToBytes();
  auto view = bytesToUdpMsgView(bytes);
  ASSERT_TRUE(view.has_value());
  // Payload starts at 16: magic 7, version 4, type 1, payload length 4.
  EXPECT_EQ(view->Payload.data(), bytes.data() + 16);
  EXPECT_EQ(view->Payload.size(), 1400u);
  EXPECT_EQ(view->Domain, "x");
  UdpMsg copy;
  ASSERT_TRUE(copy.FromBytes(bytes).ok());
  EXPECT_EQ(copy, msg);
}

TEST(BytesToUdpMsg, LogsAndReturnsNothingOnBadInput) {
  // Must exist before the calls to catch their lines; both functions log under the same name.
  testing::LogCapture log;
  EXPECT_FALSE(BytesToUdpMsg(hex("76657273696f6e 02000000 00")).has_value());
  EXPECT_FALSE(bytesToUdpMsgView(hex("01")).has_value());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"BytesToUdpMsg: EOF", "BytesToUdpMsg: EOF"}));
}

// The first six payload bytes become the MAC part of the key, so 6 bytes are enough and 5 give an
// empty text. A ConnectionAnswer gives an empty text even with a full payload.
TEST(UdpMsgText, DestinationKey) {
  struct Case {
    MessageType type;
    std::size_t payloadSize;
    std::string expected;
  } cases[] = {
      {MessageType::DataPackage, 14, "0a:1b:2c:3d:4e:5f@18446744073709551615@-1"},
      {MessageType::DataPackage, 6, "0a:1b:2c:3d:4e:5f@18446744073709551615@-1"},
      {MessageType::DataPackage, 5, ""},
      {MessageType::ConnectionAnswer, 14, ""},
  };
  for (const auto& c : cases) {
    UdpMsg msg;
    msg.MsgType = c.type;
    msg.Group = ~0ULL;
    msg.WorkChanID = -1;
    msg.Payload = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0, 0, 0, 0, 0, 0, 0, 0};
    msg.Payload.resize(c.payloadSize);
    EXPECT_EQ(msg.DestinationKey(), c.expected) << c.payloadSize;
  }
}

// A code without a name leaves the part before the comma empty; the payload still follows in hex.
TEST(UdpMsgText, StringNamesOnlyCodesZeroToSix) {
  UdpMsg msg;
  msg.Payload = base::toBytes("ab");
  const std::pair<std::uint8_t, std::string> cases[] = {
      {0, "DataPackage,6162"}, {4, "ReplyPulse,6162"}, {6, "ConnectionSuccess,6162"},
      {13, ",6162"},           {9, ",6162"},           {200, ",6162"},
  };
  for (const auto& [code, expected] : cases) {
    msg.MsgType = static_cast<MessageType>(code);
    EXPECT_EQ(msg.String(), expected);
  }
}

}  // namespace
}  // namespace vez::wire
