/*
 * Checks that frame encryption leaves the headers up to the end of the IP header readable,
 * enciphers the IP payload, and can be undone. locateFrame finds the offsets that split a frame,
 * and the round-trip test derives the expected clear part and padded size from them. A comparison
 * with the openssl program catches a mistake that encryption and decryption would share. The
 * remaining tests use damaged frames and wrong, long or unusable keys, and look at what is left in
 * the output buffer or the log. Frames and keys are built without randomness, so runs repeat
 * exactly.
 */
#include "framecrypt/frame_cipher.hpp"

#include <gtest/gtest.h>

#include "test_frames.hpp"
#include "vez_test/log_capture.hpp"
#include "vez_test/openssl_cli.hpp"

namespace vez::framecrypt {
namespace {

using testing::FrameSpec;
using testing::makeFrame;

// Consecutive bytes from seed, modulo 256: seed 0x42 gives 0x42 to 0x61. Different seeds therefore
// also change the first 16 bytes, which serve as the vector.
base::Bytes key32(std::uint8_t seed = 0x11) {
  base::Bytes k(32);
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i);
  return k;
}

// An empty ipOffset means that no layout is expected; payloadOffset is then not looked at.
struct LayoutCase {
  const char* name;
  base::Bytes frame;
  std::optional<std::size_t> ipOffset;
  std::size_t payloadOffset;
};

TEST(FrameLayout, OffsetsFollowTypeFieldAndIpHeader) {
  base::Bytes noType = makeFrame({});
  // The type field occupies bytes 12 and 13, so 13 bytes cut it in half.
  noType.resize(13);
  base::Bytes llcOnly = makeFrame({.etherType = 0x05DC});
  llcOnly.resize(22);  // 802.3 with its LLC/SNAP header and no IP packet
  base::Bytes shortHeader = makeFrame({.ihlWords = 15, .payloadBytes = 0});
  shortHeader.resize(60);  // IHL says 60 header bytes, only 46 present
  // The IP header starts at 14, or at 22 behind eight LLC/SNAP bytes, and the payload follows it:
  // ihlWords 8 is 32 bytes, so 14 + 32 = 46. Field values up to 1500 are lengths, values from 1536
  // (0x0600) are types, and the cases at 1501 and 1535 hold both edges of the gap between them.
  const LayoutCase cases[] = {
      {"13 bytes has no type field", noType, std::nullopt, 0},
      {"802.3 without an IP packet", llcOnly, std::nullopt, 0},
      {"42 bytes (a 28-byte IP packet) is carried", makeFrame({.payloadBytes = 8}), 14, 34},
      {"a bare IP header is carried", makeFrame({.payloadBytes = 0}), 14, 34},
      {"type 0x0600 is Ethernet II", makeFrame({.etherType = 0x0600}), 14, 34},
      {"length 1500 is 802.3", makeFrame({.etherType = 0x05DC}), 22, 42},
      {"1501 is not handled", makeFrame({.etherType = 0x05DD}), std::nullopt, 0},
      {"1535 is not handled", makeFrame({.etherType = 0x05FF}), std::nullopt, 0},
      {"IPv6 header is 40 bytes", makeFrame({.etherType = 0x86DD, .ipVersion = 6}), 14, 54},
      {"IPv4 options", makeFrame({.ihlWords = 8}), 14, 46},
      {"IHL zero leaves no header", makeFrame({.ihlWords = 0, .payloadBytes = 40}), 14, 14},
      {"header longer than the packet", shortHeader, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto layout = locateFrame(c.frame);
    // Has to be an ASSERT: the comparisons below dereference both optionals, which is valid only
    // if they agree on being present.
    ASSERT_EQ(layout.has_value(), c.ipOffset.has_value()) << c.name;
    if (!layout) continue;
    EXPECT_EQ(layout->ipOffset, *c.ipOffset) << c.name;
    EXPECT_EQ(layout->payloadOffset, c.payloadOffset) << c.name;
  }
}

class FrameRoundTrip : public ::testing::TestWithParam<FrameSpec> {};

TEST_P(FrameRoundTrip, HeadersStayClearAndPayloadComesBack) {
  auto frame = makeFrame(GetParam());
  auto layout = locateFrame(frame);
  ASSERT_TRUE(layout);
  FrameCipher cipher(key32());
  // If encryptFrame cleared or overwrote the buffer, removing this one byte would shift the result
  // and the size and header checks below would fail.
  base::Bytes sealed = {0xEE};  // appends behind what the buffer holds
  ASSERT_TRUE(cipher.encryptFrame(frame, sealed));
  sealed.erase(sealed.begin());
  std::size_t payload = frame.size() - layout->payloadOffset;
  // Padding adds 1 to 16 bytes, so a payload of whole blocks grows by a full block: 0 becomes 16,
  // 12 becomes 16, 16 becomes 32 and 1366 becomes 1376.
  EXPECT_EQ(sealed.size(), layout->payloadOffset + (payload / 16 + 1) * 16);
  EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + layout->payloadOffset, sealed.begin()));
  base::Bytes opened;
  ASSERT_TRUE(cipher.decryptFrame(sealed, opened));
  EXPECT_EQ(opened, frame);
}

// Payload sizes lie on and between block limits. The last case has the longest IPv4 header, 15
// words or 60 bytes, with nothing behind it, so its ciphertext is a single block of padding.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameRoundTrip,
    ::testing::Values(FrameSpec{.payloadBytes = 0}, FrameSpec{.payloadBytes = 8},
                      FrameSpec{.payloadBytes = 12}, FrameSpec{.payloadBytes = 16},
                      FrameSpec{.payloadBytes = 1366}, FrameSpec{.etherType = 0x05DC, .payloadBytes = 100},
                      FrameSpec{.etherType = 0x86DD, .ipVersion = 6, .payloadBytes = 1200},
                      FrameSpec{.ihlWords = 15, .payloadBytes = 0}));

// The encrypted part must equal what an independent AES implementation makes
// of the IP payload with the key and its first 16 bytes as the vector.
TEST(FrameCipherInterop, PayloadCiphertextMatchesOpensslEnc) {
  if (!testing::OpensslCli::available()) GTEST_SKIP() << "openssl program not installed";
  testing::OpensslCli cli;
  ASSERT_TRUE(cli.ready());
  auto key = key32(0x42);
  auto frame = makeFrame({.payloadBytes = 1000});
  // 34 is 14 bytes of Ethernet header plus 20 of IPv4 header. openssl enc pads by default, so
  // these 1000 bytes come back as 1008.
  cli.write("payload.bin", base::ByteView(frame).subspan(34));
  ASSERT_TRUE(cli.run("enc -aes-256-cbc -K " + base::toHex(key) + " -iv " +
                      base::toHex(base::ByteView(key).first(16)) + " -in payload.bin -out sealed.bin"));
  base::Bytes expected(frame.begin(), frame.begin() + 34);
  auto theirs = cli.read("sealed.bin");
  expected.insert(expected.end(), theirs.begin(), theirs.end());
  FrameCipher cipher(key);
  base::Bytes ours;
  ASSERT_TRUE(cipher.encryptFrame(frame, ours));
  EXPECT_EQ(ours, expected);
}

TEST(FrameCipher, MalformedReceivedFramesAreRefusedWithoutOutput) {
  FrameCipher cipher(key32());
  base::Bytes sealed;
  ASSERT_TRUE(cipher.encryptFrame(makeFrame({.payloadBytes = 100}), sealed));
  // 100 payload bytes are sealed into 112; without the last 5 the 107 left are not whole blocks.
  base::Bytes partial(sealed.begin(), sealed.end() - 5);
  base::Bytes headerPastEnd = makeFrame({.ihlWords = 15, .payloadBytes = 0});
  // The IHL promises 60 header bytes, but 50 - 14 leaves 36.
  headerPastEnd.resize(50);
  for (const auto& bad :
       {partial, headerPastEnd, makeFrame({.payloadBytes = 11}), makeFrame({.etherType = 0x05DD})}) {
    // Starts non-empty so that both clearing the buffer and appending to it would show.
    base::Bytes out = {1, 2, 3};
    EXPECT_FALSE(cipher.decryptFrame(bad, out));
    EXPECT_EQ(out, (base::Bytes{1, 2, 3}));
  }
}

TEST(FrameCipher, WrongKeyIsRefusedWithoutOutput) {
  auto frame = makeFrame({.payloadBytes = 200});
  FrameCipher right(key32(1));
  FrameCipher wrong(key32(2));
  base::Bytes sealed;
  ASSERT_TRUE(right.encryptFrame(frame, sealed));
  base::Bytes opened = {9};
  EXPECT_FALSE(wrong.decryptFrame(sealed, opened));
  EXPECT_EQ(opened, base::Bytes{9});
}

// The 36-byte key must give the same ciphertext as its first 32 bytes. The three expected lines
// belong to the three calls on cut; the call on exact adds none.
TEST(FrameCipher, LongKeysAreCutTo32BytesAndLoggedAtEveryCall) {
  auto longKey = key32();
  longKey.insert(longKey.end(), {9, 9, 9, 9});
  FrameCipher cut(longKey);
  FrameCipher exact(key32());
  auto frame = makeFrame({});
  testing::LogCapture log;
  base::Bytes a, b, opened;
  ASSERT_TRUE(cut.encryptFrame(frame, a));
  ASSERT_TRUE(exact.encryptFrame(frame, b));
  EXPECT_EQ(a, b);
  ASSERT_TRUE(cut.decryptFrame(a, opened));
  ASSERT_TRUE(cut.encryptFrame(frame, a));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"AesEncrypt 密钥长度>32", "AesDecrypt 密钥长度>32",
                                                   "AesEncrypt 密钥长度>32"}));
}

// A header alone would reach the device as a packet from its source; and a
// line per frame would let a sender fill the log.
TEST(FrameCipher, UnusableKeyRefusesFramesWithoutALinePerFrame) {
  FrameCipher bad(base::Bytes(7, 1));
  EXPECT_FALSE(bad.usable());
  auto frame = makeFrame({.payloadBytes = 32});
  base::Bytes out;
  EXPECT_FALSE(bad.encryptFrame(frame, out));
  EXPECT_TRUE(out.empty());
  // Capture begins after the encryptFrame call, so the empty log is a statement about decryptFrame
  // alone.
  testing::LogCapture log;
  EXPECT_FALSE(bad.decryptFrame(frame, out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace vez::framecrypt
