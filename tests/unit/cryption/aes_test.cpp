/*
 * Tests AES in CBC mode with PKCS7 padding, both as one-shot calls and as a reusable AesCbc object
 * that appends to a buffer. Round trips fix the sizes, hand-built last blocks fix which paddings
 * are accepted, and the padding helpers are also tested alone. The final test exchanges data with
 * the openssl program in both directions, which ties the format to an outside implementation.
 * Captured logs show which failures are reported and which stay silent.
 */
#include "cryption/aes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/bytes.hpp"
#include "vez_test/log_capture.hpp"
#include "vez_test/openssl_cli.hpp"

namespace vez::cryption {
namespace {

// Byte i is seed + 7i modulo 256, so seed 1 gives 1, 8, 15. As 7 is odd, the values repeat only
// after 256 bytes, and different seeds differ at each position.
base::Bytes pattern(std::size_t n, std::uint8_t seed = 1) {
  base::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

// Padding adds 1 to 16 bytes, so cipherSize is (plainSize / 16 + 1) * 16. For 1400 that is 88 * 16
// = 1408, and a full block of 16 grows to 32.
struct RoundTripCase {
  std::size_t keySize;
  std::size_t plainSize;
  std::size_t cipherSize;
};

class AesRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(AesRoundTrip, CiphertextIsPaddedLengthAndDecryptsBack) {
  auto [keySize, plainSize, cipherSize] = GetParam();
  auto key = pattern(keySize, 0x40);
  auto plain = pattern(plainSize);
  auto cipher = AesEncrypt(plain, key);
  ASSERT_TRUE(cipher.ok()) << cipher.message();
  EXPECT_EQ(cipher->size(), cipherSize);
  auto back = AesDecrypt(*cipher, key);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(*back, plain);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AesRoundTrip,
                         ::testing::Values(RoundTripCase{32, 0, 16}, RoundTripCase{32, 1, 16},
                                           RoundTripCase{32, 15, 16}, RoundTripCase{32, 16, 32},
                                           RoundTripCase{32, 17, 32}, RoundTripCase{32, 1400, 1408},
                                           RoundTripCase{16, 20, 32}, RoundTripCase{24, 31, 32}));

// A block of pure padding is an empty plaintext, not unremovable padding:
// handing back the ciphertext here would turn nothing into 16 bytes of junk.
TEST(Aes, EmptyPlaintextSurvivesTheRoundTrip) {
  auto key = pattern(32);
  auto cipher = AesEncrypt({}, key);
  ASSERT_TRUE(cipher.ok());
  // Capture begins after the encryption, so the empty log speaks for decryption alone.
  testing::LogCapture log;
  auto back = AesDecrypt(*cipher, key);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->empty());
  EXPECT_TRUE(log.lines().empty());
}

// A wrong key fails unless its garbage happens to end in valid padding
// (about one key in 256); the ciphertext never comes back as plaintext.
TEST(Aes, WrongKeyFailsOrGivesGarbageButNeverTheCiphertext) {
  auto plain = pattern(100);
  auto cipher = AesEncrypt(plain, pattern(32, 1));
  ASSERT_TRUE(cipher.ok());
  int failed = 0;
  // Seeds 2 to 39 give 38 wrong keys. At about one accidental success in 256, nearly all should
  // fail, so the limit of 30 leaves ample room. Keys and data are fixed, so the result is the same
  // on each run.
  for (std::uint8_t seed = 2; seed < 40; ++seed) {
    auto out = AesDecrypt(*cipher, pattern(32, seed));
    if (!out) {
      EXPECT_EQ(out.message(), kErrPKCS7Padding);
      ++failed;
      continue;
    }
    EXPECT_NE(*out, plain);
    EXPECT_NE(*out, *cipher);
    // Accepted garbage has lost at least one padding byte, so it is shorter than the 112 bytes of
    // ciphertext.
    EXPECT_LT(out->size(), cipher->size());
  }
  EXPECT_GE(failed, 30);
}

// The last block's plaintext decides: one block encrypted without a padding
// block decrypts to exactly these bytes.
TEST(Aes, PaddingThatIsNotFullPkcs7IsAnErrorAndAppendsNothing) {
  auto key = pattern(32, 9);
  // Fills a block with 0x41 and writes the tail over its end, so {3, 2, 3} gives thirteen 0x41
  // bytes followed by 3, 2, 3.
  auto withTail = [](std::initializer_list<std::uint8_t> tail) {
    base::Bytes block(16, 0x41);
    std::copy(tail.begin(), tail.end(), block.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return block;
  };
  struct Case {
    const char* name;
    base::Bytes lastBlock;
    bool ok;
    std::size_t plainBytes;
  };
  // A length from 1 to 16 passes if that many bytes at the end all hold it. The two "differs" rows
  // have a valid last byte and one wrong byte before it, so a check of the last byte alone would
  // let them through.
  const Case cases[] = {
      {"pad 1", withTail({1}), true, 15},
      {"pad 3, all equal", withTail({3, 3, 3}), true, 13},
      {"pad 16, the whole block", base::Bytes(16, 16), true, 0},
      {"pad 0", withTail({0}), false, 0},
      {"pad 17", withTail({17}), false, 0},
      {"pad 0x20", base::Bytes(16, 0x20), false, 0},
      {"pad 3, one byte differs", withTail({3, 2, 3}), false, 0},
      {"pad 16, first byte differs",
       withTail({15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16}), false, 0},
  };
  auto aes = AesCbc::create(key);
  ASSERT_TRUE(aes.ok());
  testing::LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Bytes cipher;
    ASSERT_TRUE(aes->encryptAppend(c.lastBlock, cipher).ok());
    // In CBC the first block does not depend on later ones, so the 16 bytes kept still decrypt to
    // lastBlock.
    cipher.resize(16);  // drop the padding block encryptAppend added
    auto out = AesDecrypt(cipher, key);
    ASSERT_EQ(out.ok(), c.ok);
    // The marker byte shows that decryptAppend adds after existing content, and that a failure
    // leaves the buffer as it was.
    base::Bytes appended = {0xAA};
    EXPECT_EQ(aes->decryptAppend(cipher, appended).ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*out, base::Bytes(c.lastBlock.begin(), c.lastBlock.begin() + c.plainBytes));
      EXPECT_EQ(appended.size(), 1 + c.plainBytes);
    } else {
      EXPECT_EQ(out.message(), kErrPKCS7Padding);
      EXPECT_EQ(appended, base::Bytes{0xAA}) << "nothing appended";
    }
  }
  EXPECT_TRUE(log.lines().empty()) << "a bad frame is counted by the caller, not logged here";
}

// The lengths lie on either side of a block boundary, and 1401 is 87 blocks and 9 bytes. Such
// input is refused even though the key is valid.
TEST(Aes, PartialBlockInputIsAnErrorNotAnOverread) {
  auto key = pattern(32);
  for (std::size_t n : {1u, 15u, 17u, 1401u}) {
    auto out = AesDecrypt(pattern(n), key);
    EXPECT_FALSE(out.ok()) << n;
  }
}

// AES keys have 16, 24 or 32 bytes, so 7 and 33 are refused. The callback gets one message, a
// fixed prefix followed by the returned error, and it may be left out without changing the
// failure.
TEST(Aes, WrongKeySizeReportsOnceAndFails) {
  int calls = 0;
  std::string text;
  auto out = AesDecrypt(pattern(32), pattern(7), [&](const std::string& t) {
    ++calls;
    text = t;
  });
  EXPECT_FALSE(out.ok());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(text, "密钥不匹配，解密失败！" + out.message());
  EXPECT_FALSE(AesDecrypt(pattern(32), pattern(7)).ok());
  EXPECT_FALSE(AesEncrypt(pattern(32), pattern(33)).ok());
}

TEST(Aes, ReusedCipherObjectGivesTheSameBytesAsOneShotCalls) {
  auto key = pattern(32, 3);
  auto aes = AesCbc::create(key);
  ASSERT_TRUE(aes.ok());
  // The sizes rise and fall, and 5 comes again after 700, so a chaining value or buffer left over
  // from an earlier message would change the bytes.
  for (std::size_t n : {0u, 5u, 16u, 700u, 5u}) {
    auto plain = pattern(n, static_cast<std::uint8_t>(n));
    base::Bytes out = {0xAA};  // appends after existing bytes
    ASSERT_TRUE(aes->encryptAppend(plain, out).ok());
    auto oneShot = AesEncrypt(plain, key);
    ASSERT_TRUE(oneShot.ok());
    EXPECT_EQ(base::Bytes(out.begin() + 1, out.end()), *oneShot);
    base::Bytes back = {0xBB};
    ASSERT_TRUE(aes->decryptAppend(*oneShot, back).ok());
    EXPECT_EQ(base::Bytes(back.begin() + 1, back.end()), plain);
  }
}

struct UnpadCase {
  const char* name;
  base::Bytes data;
  bool ok;
  std::size_t keep;
  const char* error;
};

TEST(PKCS7, UnPaddingChecksEveryPaddingByte) {
  base::Bytes zeroEnd = pattern(10);
  zeroEnd.back() = 0;
  // 0x20 asks for 32 bytes of padding where there are 16, which is the index error. The next case
  // ends in 17, which fits its 32 bytes but exceeds the block size, and gets the padding error.
  // The length test must therefore come before the block-size test.
  base::Bytes overLong(16, 0x20);
  base::Bytes over16(32, 17);
  // The last byte asks for two bytes of 2, but the one before it is 9.
  base::Bytes mixed = {1, 2, 3, 9, 9, 2};
  base::Bytes exact = {4, 4, 4, 4};
  base::Bytes one = {7, 7, 1};
  const UnpadCase cases[] = {
      {"empty", {}, false, 0, kErrPKCS7Padding},
      {"last byte zero", zeroEnd, false, 0, kErrPKCS7Padding},
      {"last byte beyond length", overLong, false, 0, kErrUnpadIndex},
      {"pad above the block size", over16, false, 0, kErrPKCS7Padding},
      {"mismatching pad bytes", mixed, false, 0, kErrPKCS7Padding},
      {"all padding leaves nothing", exact, true, 0, ""},
      {"pad 1", one, true, 2, ""},
  };
  testing::LogCapture log;
  for (const auto& c : cases) {
    auto out = PKCS7UnPadding(c.data);
    ASSERT_EQ(out.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(out->size(), c.keep) << c.name;
    } else {
      EXPECT_EQ(out.message(), c.error) << c.name;
    }
  }
  // Of all the cases only the index error writes to the log, where n is 16 - 32 = -16.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "PKCS7UnPadding(index out of range). unpadding= 32 n= -16 len of data = 16");
}

TEST(PKCS7, PaddingAddsOneToBlockSizeBytesAndRejectsBadSizes) {
  for (std::size_t n = 0; n <= 33; ++n) {
    auto out = PKCS7Padding(pattern(n), 16);
    ASSERT_TRUE(out.ok());
    // A length that already fills its blocks gets a whole extra block: 16 gives a pad of 16, 33
    // gives 15. Since at least one byte is added, unpadding can read the count from the last byte.
    std::size_t pad = 16 - n % 16;
    ASSERT_EQ(out->size(), n + pad);
    for (std::size_t i = n; i < out->size(); ++i) EXPECT_EQ((*out)[i], pad);
  }
  EXPECT_EQ(PKCS7Padding(pattern(3), 0).message(), "pkcs7pad: inappropriate block size 0");
  // The count is stored in one byte, so 255 is the largest block size. Three bytes padded to 255
  // end in 252 bytes of value 252.
  EXPECT_FALSE(PKCS7Padding(pattern(3), 256).ok());
  EXPECT_EQ(PKCS7Padding(pattern(3), 255)->size(), 255u);
}

// The openssl program derives nothing: we hand it the key and the key's first
// 16 bytes as the vector, which is what both ends of our protocol do.
TEST(AesInterop, MatchesOpensslEncInBothDirections) {
  if (!testing::OpensslCli::available()) GTEST_SKIP() << "openssl program not installed";
  testing::OpensslCli cli;
  ASSERT_TRUE(cli.ready());
  auto key = pattern(32, 0x5A);
  std::string k = base::toHex(key);
  std::string iv = base::toHex(base::ByteView(key).first(16));
  // Covers an empty message, an exact block, a length that is no multiple of 16 and a larger one.
  for (std::size_t n : {0u, 16u, 61u, 1400u}) {
    auto plain = pattern(n, static_cast<std::uint8_t>(n + 1));
    cli.write("plain.bin", plain);
    ASSERT_TRUE(cli.run("enc -aes-256-cbc -K " + k + " -iv " + iv + " -in plain.bin -out theirs.bin"));
    auto ours = AesEncrypt(plain, key);
    ASSERT_TRUE(ours.ok());
    // Ciphertexts can be compared byte for byte because the vector comes from the key, so equal
    // input gives equal output.
    EXPECT_EQ(*ours, cli.read("theirs.bin")) << n;

    auto back = AesDecrypt(cli.read("theirs.bin"), key);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, plain);
    // The other direction: openssl has to accept our padding and return the same plaintext.
    cli.write("ours.bin", *ours);
    ASSERT_TRUE(cli.run("enc -d -aes-256-cbc -K " + k + " -iv " + iv + " -in ours.bin -out back.bin"));
    EXPECT_EQ(cli.read("back.bin"), plain) << n;
  }
}

}  // namespace
}  // namespace vez::cryption
