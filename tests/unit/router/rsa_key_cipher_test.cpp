#include "router/rsa_key_cipher.hpp"

#include <gtest/gtest.h>

#include "cryption/keygen.hpp"
#include "cryption/rsa.hpp"
#include "vez_test/memory_files.hpp"

namespace vez::router {
namespace {

struct KeyPair {
  base::Bytes privateKey;
  base::Bytes publicKey;
};

KeyPair makePair() {
  vez::testing::MemoryFiles files;
  EXPECT_TRUE(cryption::GenRsaKeyToFile(files, "k", "p", 1680).ok());
  return {*files.read("k"), *files.read("p")};
}

// The whole road of a node's public key: sealed for the router (pulse),
// opened and vouched by the router, read back with the router's public key
// (what a node does with an AskConnection from a configured router).
TEST(RsaKeyCipher, NodeKeyTravelsThroughTheRouter) {
  const KeyPair router = makePair();
  const KeyPair node = makePair();
  auto cipher = RsaKeyCipher::create(router.privateKey);
  ASSERT_TRUE(cipher.ok()) << cipher.message();

  auto sealed = cryption::RsaEncrypt(node.publicKey, router.publicKey);
  ASSERT_TRUE(sealed.ok());
  auto opened = cipher->openFromNode(*sealed);
  ASSERT_TRUE(opened.ok()) << opened.message();
  EXPECT_EQ(*opened, node.publicKey);

  auto vouched = cipher->vouch(*opened);
  ASSERT_TRUE(vouched.ok());
  EXPECT_GT(vouched->size(), 300u);  // nodes decrypt only fields longer than 300 bytes
  auto readBack = cryption::RsaDecrypt(*vouched, router.publicKey);
  ASSERT_TRUE(readBack.ok()) << readBack.message();
  EXPECT_EQ(*readBack, node.publicKey);

  // Sealed for another router: cannot be opened.
  const KeyPair other = makePair();
  auto wrong = cryption::RsaEncrypt(node.publicKey, other.publicKey);
  EXPECT_FALSE(cipher->openFromNode(*wrong).ok());
}

TEST(RsaKeyCipher, RefusesAPublicKeyAsTheRouterKey) {
  const KeyPair router = makePair();
  EXPECT_FALSE(RsaKeyCipher::create(router.publicKey).ok());
  EXPECT_FALSE(RsaKeyCipher::create(base::asBytes("not a key")).ok());
}

}  // namespace
}  // namespace vez::router
