/*
 * Keeps one AES key per peer address together with its RSA-sealed form and a ready cipher;
 * UpdateKey makes new pairs, store also takes pairs made elsewhere, and both end in the same
 * bounded map.
 */
#include "keys/random_key.hpp"

#include "cryption/keygen.hpp"
#include "cryption/rsa.hpp"

namespace vez::keys {

std::optional<base::Bytes> RandomKey::RandomAesKey(std::string_view ip) const {
  const KeyPare* p = pair(ip);
  if (!p) return std::nullopt;
  return p->AesKey;
}

std::optional<base::Bytes> RandomKey::RandomCipher(std::string_view ip) const {
  const KeyPare* p = pair(ip);
  if (!p) return std::nullopt;
  return p->KeyCipher;
}

std::optional<base::Bytes> RandomKey::UpdateKey(std::string_view ip, base::ByteView publicKeyText) {
  auto key = cryption::CreateRandomAes256Key();
  auto sealed = key ? cryption::RsaEncrypt(*key, publicKeyText) : base::Result<base::Bytes>(key.error());
  if (!sealed) return RandomCipher(ip);
  store(ip, *key, *sealed);
  return *sealed;
}

RandomKey::Slot* RandomKey::store(std::string_view ip, base::ByteView aesKey, base::ByteView keyCipher) {
  // The copies are made before the map is touched, so the arguments may view the very pair being
  // replaced.
  Slot entry{
      KeyPare{base::Bytes(aesKey.begin(), aesKey.end()), base::Bytes(keyCipher.begin(), keyCipher.end())},
      framecrypt::FrameCipher(aesKey)};
  auto it = pairs_.find(ip);
  // Replacing does not grow the map, so a full one evicts nothing here.
  if (it != pairs_.end()) {
    it->second = std::move(entry);
    return &it->second;
  }
  // Without this return, capacity 0 would reach erase(begin()) on an empty map, which is
  // undefined.
  if (capacity_ == 0) return nullptr;
  if (pairs_.size() >= capacity_) pairs_.erase(pairs_.begin());
  return &pairs_.emplace(std::string(ip), std::move(entry)).first->second;
}

RandomKey::Slot* RandomKey::find(std::string_view ip) {
  auto it = pairs_.find(ip);
  return it == pairs_.end() ? nullptr : &it->second;
}

const KeyPare* RandomKey::pair(std::string_view ip) const {
  auto it = pairs_.find(ip);
  return it == pairs_.end() ? nullptr : &it->second.pair;
}

}  // namespace vez::keys
