#include "cryption/rsa.hpp"

#include <gtest/gtest.h>

#include "cryption/keygen.hpp"
#include "vez_test/memory_files.hpp"
#include "vez_test/openssl_cli.hpp"

namespace vez::cryption {
namespace {

constexpr int kNodeKeyBits = 1680;
constexpr std::size_t k = 210;

struct KeyPair {
  base::Bytes privatePem;
  base::Bytes publicPem;
};

KeyPair makePair() {
  testing::MemoryFiles files;
  EXPECT_TRUE(GenRsaKeyToFile(files, "my.key", "my.cert", kNodeKeyBits).ok());
  return {*files.read("my.key"), *files.read("my.cert")};
}

base::Bytes pattern(std::size_t n, std::uint8_t seed = 1) {
  base::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 13);
  return out;
}

// Two node key pairs shared by every test: generation is the slow part.
class Rsa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    a_ = new KeyPair(makePair());
    b_ = new KeyPair(makePair());
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
  }
  static const KeyPair& a() { return *a_; }
  static const KeyPair& b() { return *b_; }

 private:
  static inline KeyPair* a_ = nullptr;
  static inline KeyPair* b_ = nullptr;
};

TEST_F(Rsa, GeneratedFilesAreNodeKeysInTheExpectedPemForms) {
  EXPECT_EQ(base::toString(a().privatePem).rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(base::toString(a().publicPem).rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
  EXPECT_EQ(RsaKey::parse(a().publicPem).size(), k);
  EXPECT_EQ(RsaKey::parse(a().privatePem).size(), k);
  EXPECT_NE(a().publicPem, b().publicPem);
}

TEST_F(Rsa, ChunkSequenceLengthsAndRoundTripsInBothDirections) {
  const std::pair<std::size_t, std::size_t> sizes[] = {{0, 0},       {1, k},       {32, k},     {199, k},
                                                       {200, 2 * k}, {398, 2 * k}, {400, 3 * k}};
  for (auto [plainSize, cipherSize] : sizes) {
    auto plain = pattern(plainSize, static_cast<std::uint8_t>(plainSize));
    auto pub = RsaEncrypt(plain, a().publicPem);
    ASSERT_TRUE(pub.ok()) << pub.message();
    EXPECT_EQ(pub->size(), cipherSize) << plainSize;
    auto back = RsaDecrypt(*pub, a().privatePem);
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(*back, plain);

    auto priv = RsaEncrypt(plain, a().privatePem);
    ASSERT_TRUE(priv.ok()) << priv.message();
    EXPECT_EQ(priv->size(), cipherSize) << plainSize;
    auto recovered = RsaDecrypt(*priv, a().publicPem);
    ASSERT_TRUE(recovered.ok()) << recovered.message();
    EXPECT_EQ(*recovered, plain);
  }
}

TEST_F(Rsa, PublicDirectionIsRandomisedPrivateDirectionIsNot) {
  auto plain = pattern(32);
  EXPECT_NE(*RsaEncrypt(plain, a().publicPem), *RsaEncrypt(plain, a().publicPem));
  EXPECT_EQ(*RsaEncrypt(plain, a().privatePem), *RsaEncrypt(plain, a().privatePem));
}

TEST_F(Rsa, KeyTextMarkerTest) {
  std::string pub = base::toString(a().publicPem);
  std::string priv = base::toString(a().privatePem);
  std::string pkcs8 = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  const std::pair<std::string, RsaKeyKind> cases[] = {
      {pub, RsaKeyKind::Public},
      {priv, RsaKeyKind::Private},
      {"-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", RsaKeyKind::Public},
      {"-----BEGIN PUBLIC KEY-----\nAAAA\n", RsaKeyKind::None},
      {"-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE", RsaKeyKind::Private},
      {"-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----", RsaKeyKind::None},
      {"\n" + pub, RsaKeyKind::None},
      {pkcs8, RsaKeyKind::None},
      {"", RsaKeyKind::None},
      {"hello", RsaKeyKind::None},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(rsaKeyKind(base::asBytes(text)), kind) << text;
}

TEST_F(Rsa, TextThatIsNotAKeyGivesNothingAndNoError) {
  for (const char* text : {"", "not a key", "-----BEGIN PRIVATE KEY-----\n"}) {
    auto enc = RsaEncrypt(pattern(50), base::asBytes(text));
    ASSERT_TRUE(enc.ok());
    EXPECT_TRUE(enc->empty());
    auto dec = RsaDecrypt(pattern(210), base::asBytes(text));
    ASSERT_TRUE(dec.ok());
    EXPECT_TRUE(dec->empty());
  }
}

TEST_F(Rsa, MarkedButUnparsableKeysAskForTheKeyToBeSet) {
  auto pub = base::asBytes("-----BEGIN PUBLIC KEY-----\nnot base64!\n-----END PUBLIC KEY-----\n");
  auto priv = base::asBytes("-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n");
  EXPECT_EQ(RsaEncrypt(pattern(5), pub).message(), "Please set the public key in advance");
  EXPECT_EQ(RsaDecrypt(pattern(210), pub).message(), "Please set the public key in advance");
  EXPECT_EQ(RsaEncrypt(pattern(5), priv).message(), "Please set the private key in advance");
  EXPECT_EQ(RsaDecrypt(pattern(210), priv).message(), "Please set the private key in advance");
}

TEST_F(Rsa, BrokenChunkSequencesFailWithTheirErrors) {
  auto good = *RsaEncrypt(pattern(32), a().privatePem);
  base::Bytes truncated(good.begin(), good.end() - 1);
  base::Bytes tooBig(k, 0xFF);
  base::Bytes twoPieces = good;
  twoPieces.insert(twoPieces.end(), tooBig.begin(), tooBig.end());
  EXPECT_EQ(RsaDecrypt(truncated, a().publicPem).message(), "data length error");
  EXPECT_EQ(RsaDecrypt(tooBig, a().publicPem).message(), "message too long for RSA public key size");
  EXPECT_EQ(RsaDecrypt(twoPieces, a().publicPem).message(), "message too long for RSA public key size");

  auto sealed = *RsaEncrypt(pattern(32), a().publicPem);
  // A block made for another key: an error here; a library with implicit
  // rejection (left on) gives bytes derived from the block instead. Never
  // the plaintext.
  auto forOther = RsaDecrypt(sealed, b().privatePem);
  EXPECT_TRUE(!forOther || *forOther != pattern(32));
  if (!forOther) {
    EXPECT_EQ(forOther.message(), "decryption error");
  }
  EXPECT_EQ(RsaDecrypt(base::Bytes(sealed.begin(), sealed.end() - 3), a().privatePem).message(),
            "decryption error");
  EXPECT_EQ(RsaDecrypt(tooBig, a().privatePem).message(), "decryption error");
}

// Raw blocks made with the openssl program's unpadded private operation (an
// unpadded "decrypt" computes c^d mod n) reach the checks on m[0] and m[1]
// that well-formed sequences never trigger.
TEST_F(Rsa, PublicDecryptionChecksTheBlockLayout) {
  if (!testing::OpensslCli::available()) GTEST_SKIP() << "openssl program not installed";
  testing::OpensslCli cli;
  ASSERT_TRUE(cli.ready());
  cli.write("priv.pem", a().privatePem);
  auto rawPrivate = [&](base::Bytes block) {
    cli.write("block.bin", block);
    EXPECT_TRUE(
        cli.run("pkeyutl -decrypt -inkey priv.pem -pkeyopt rsa_padding_mode:none -in block.bin -out c.bin"));
    return cli.read("c.bin");
  };
  base::Bytes block(k, 0x33);
  block[0] = 0x01;
  EXPECT_EQ(RsaDecrypt(rawPrivate(block), a().publicPem).message(), "data broken, first byte is not zero");
  block[0] = 0x00;
  block[1] = 0x02;
  EXPECT_EQ(RsaDecrypt(rawPrivate(block), a().publicPem).message(),
            "data is not encrypted by the private key");
  // 00 00 with no further zero: an empty piece. 00 01 .. 00 "hi": "hi".
  block[1] = 0x00;
  EXPECT_TRUE(RsaDecrypt(rawPrivate(block), a().publicPem)->empty());
  block[1] = 0x01;
  block[k - 3] = 0x00;
  block[k - 2] = 'h';
  block[k - 1] = 'i';
  EXPECT_EQ(base::toString(*RsaDecrypt(rawPrivate(block), a().publicPem)), "hi");
}

TEST_F(Rsa, InteroperatesWithOpensslInBothDirections) {
  if (!testing::OpensslCli::available()) GTEST_SKIP() << "openssl program not installed";
  testing::OpensslCli cli;
  ASSERT_TRUE(cli.ready());
  cli.write("priv.pem", a().privatePem);
  cli.write("pub.pem", a().publicPem);
  const std::string pkcs1 = " -pkeyopt rsa_padding_mode:pkcs1";
  auto plain = pattern(199, 7);
  cli.write("plain.bin", plain);

  // Type 2: ours to theirs and theirs to ours.
  cli.write("ours.bin", *RsaEncrypt(plain, a().publicPem));
  ASSERT_TRUE(cli.run("pkeyutl -decrypt -inkey priv.pem" + pkcs1 + " -in ours.bin -out back.bin"));
  EXPECT_EQ(cli.read("back.bin"), plain);
  ASSERT_TRUE(cli.run("pkeyutl -encrypt -pubin -inkey pub.pem" + pkcs1 + " -in plain.bin -out theirs.bin"));
  EXPECT_EQ(*RsaDecrypt(cli.read("theirs.bin"), a().privatePem), plain);

  // Type 1 on raw data is deterministic, so the bytes must be identical. The
  // program signs at most 64 raw bytes ("too long to be a hash").
  auto shortPlain = pattern(64, 9);
  cli.write("short.bin", shortPlain);
  ASSERT_TRUE(cli.run("pkeyutl -sign -inkey priv.pem" + pkcs1 + " -in short.bin -out signed.bin"));
  EXPECT_EQ(*RsaEncrypt(shortPlain, a().privatePem), cli.read("signed.bin"));
  EXPECT_EQ(*RsaDecrypt(cli.read("signed.bin"), a().publicPem), shortPlain);
  cli.write("ours1.bin", *RsaEncrypt(plain, a().privatePem));
  ASSERT_TRUE(
      cli.run("pkeyutl -verifyrecover -pubin -inkey pub.pem" + pkcs1 + " -in ours1.bin -out rec.bin"));
  EXPECT_EQ(cli.read("rec.bin"), plain);
}

TEST_F(Rsa, OtherKeyEncodingsParse) {
  if (!testing::OpensslCli::available()) GTEST_SKIP() << "openssl program not installed";
  testing::OpensslCli cli;
  ASSERT_TRUE(cli.ready());
  cli.write("priv.pem", a().privatePem);
  ASSERT_TRUE(cli.run("rsa -in priv.pem -RSAPublicKey_out -out pkcs1pub.pem"));
  auto pkcs1Public = cli.read("pkcs1pub.pem");
  ASSERT_EQ(rsaKeyKind(pkcs1Public), RsaKeyKind::Public);
  auto sealed = RsaEncrypt(pattern(40), pkcs1Public);
  ASSERT_TRUE(sealed.ok()) << sealed.message();
  EXPECT_EQ(*RsaDecrypt(*sealed, a().privatePem), pattern(40));

  // A PKCS#8 body under the PKCS#1 label is read by the second attempt.
  ASSERT_TRUE(cli.run("pkcs8 -topk8 -nocrypt -in priv.pem -out pkcs8.pem"));
  std::string text = base::toString(cli.read("pkcs8.pem"));
  text.replace(text.find("BEGIN PRIVATE"), 13, "BEGIN RSA PRIVATE");
  text.replace(text.find("END PRIVATE"), 11, "END RSA PRIVATE");
  EXPECT_EQ(*RsaDecrypt(*sealed, base::asBytes(text)), pattern(40));
}

TEST(KeyGen, ReplacesExistingFilesAndKeepsThePrivateKeyPrivate) {
  testing::MemoryFiles files;
  ASSERT_TRUE(files.write("my.key", base::asBytes("old"), 0666).ok());
  ASSERT_TRUE(files.write("my.cert", base::asBytes("old"), 0666).ok());
  ASSERT_TRUE(GenRsaKeyToFile(files, "my.key", "my.cert", 1024).ok());
  EXPECT_EQ(RsaKey::parse(*files.read("my.key")).size(), 128u);
  EXPECT_EQ(RsaKey::parse(*files.read("my.cert")).size(), 128u);
  EXPECT_EQ(files.files().at("my.key").mode, 0600u);
  EXPECT_FALSE(GenRsaKeyToFile(files, "a", "b", 100).ok());
}

TEST(KeyGen, RandomAesKeysAre32FreshBytes) {
  auto a = CreateRandomAes256Key();
  auto b = CreateRandomAes256Key();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace vez::cryption
