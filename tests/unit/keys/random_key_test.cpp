/*
 * Checks the cache that holds, for each destination address, an AES key together with that key
 * encrypted for the destination. UpdateKey makes and stores a new pair, while store puts in a
 * given one; RandomAesKey and RandomCipher read the two halves back. The halves must change
 * together, or a node would send a cipher that does not match the key it encrypts with.
 */
#include "keys/random_key.hpp"

#include <gtest/gtest.h>

#include "cryption/rsa.hpp"
#include "test_keys.hpp"

namespace vez::keys {
namespace {

using testing::nodeKeyPair;

TEST(RandomKey, UpdateKeyStoresAKeyThatOnlyTheDestinationCanRead) {
  RandomKey cache;
  EXPECT_FALSE(cache.RandomAesKey("10.0.0.2"));
  auto cipher = cache.UpdateKey("10.0.0.2", nodeKeyPair(0).publicPem);
  ASSERT_TRUE(cipher);
  // RSA output is as long as the modulus: 1680 / 8 = 210 bytes.
  EXPECT_EQ(cipher->size(), 210u);
  EXPECT_EQ(cache.RandomCipher("10.0.0.2"), cipher);
  auto key = cache.RandomAesKey("10.0.0.2");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  // Decrypting with the destination's private key must give back exactly the cached key, which
  // ties the two halves together.
  EXPECT_EQ(*cryption::RsaDecrypt(*cipher, nodeKeyPair(0).privatePem), *key);
  EXPECT_FALSE(cryption::RsaDecrypt(*cipher, nodeKeyPair(1).privatePem).ok());

  auto renewed = cache.UpdateKey("10.0.0.2", nodeKeyPair(0).publicPem);
  EXPECT_NE(renewed, cipher);
  EXPECT_NE(cache.RandomAesKey("10.0.0.2"), key);
}

TEST(RandomKey, FailedUpdateKeepsThePairAndNonKeysStoreAnEmptyCipher) {
  RandomKey cache;
  auto first = cache.UpdateKey("10.0.0.2", nodeKeyPair(0).publicPem);
  auto key = cache.RandomAesKey("10.0.0.2");
  // Passes the marker test but does not parse: an error, nothing changes.
  auto broken = base::asBytes("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
  EXPECT_EQ(cache.UpdateKey("10.0.0.2", broken), first);
  EXPECT_EQ(cache.RandomAesKey("10.0.0.2"), key);
  EXPECT_EQ(cache.UpdateKey("10.0.0.3", broken), std::nullopt);
  EXPECT_EQ(cache.size(), 1u);

  // Without the PEM marker the text is not treated as a key: the update succeeds with an empty
  // cipher, and the AES key is still renewed.
  auto none = cache.UpdateKey("10.0.0.2", base::asBytes("not a key"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_NE(cache.RandomAesKey("10.0.0.2"), key);
}

TEST(RandomKey, StoreReplacesWholePairsAndStaysWithinCapacity) {
  RandomKey cache(3);
  base::Bytes key(32, 1);
  // Ten addresses for three slots, so every store from the fourth on has to evict.
  for (int i = 0; i < 10; ++i) {
    const std::string ip = "10.0.0." + std::to_string(i);
    // The slot handed back is the one now held, also after an eviction.
    const RandomKey::Slot* slot = cache.store(ip, key, base::Bytes{std::uint8_t(i)});
    ASSERT_EQ(slot, cache.find(ip)) << ip;
    EXPECT_EQ(slot->pair.KeyCipher, (base::Bytes{std::uint8_t(i)}));
  }
  EXPECT_EQ(cache.size(), 3u);
  // Replacing the pair of an address already held needs no new slot, so the count stays at 3.
  cache.store("10.0.0.9", base::Bytes(32, 2), base::Bytes{42});
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.RandomCipher("10.0.0.9"), (base::Bytes{42}));
  // The slot's ready-made cipher must follow the new key bytes (2, not 1), or it would go on
  // encrypting with the old key.
  EXPECT_EQ(cache.find("10.0.0.9")->cipher.key()[0], 2);
  cache.Clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.find("10.0.0.9"), nullptr);
  // With capacity 0 nothing can be held, so store returns null and callers must check for it.
  EXPECT_EQ(RandomKey(0).store("10.0.0.9", key, base::Bytes{42}), nullptr);
}

}  // namespace
}  // namespace vez::keys
