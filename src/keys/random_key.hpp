// Per-peer random AES keys. The sending side keeps one RandomKey keyed by the
// destination's virtual IP text ("sendkey"); every channel keeps one keyed by
// the source IP text of received packets ("bufferKey"). Pairs are replaced
// whole, never changed in place. Plain class: the node's loop owns it; it is
// not thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/bytes.hpp"
#include "framecrypt/frame_cipher.hpp"

namespace vez::keys {

// The random key and that key as an RSA chunk sequence under the receiver's
// public key.
struct KeyPare {
  base::Bytes AesKey;
  base::Bytes KeyCipher;
};

// Bound on pairs kept; a new address beyond it evicts an arbitrary pair, which
// costs only a new key (sender) or one RSA decryption (receiver) later.
inline constexpr std::size_t kRandomKeyCapacity = 4096;

class RandomKey {
 public:
  explicit RandomKey(std::size_t capacity = kRandomKeyCapacity) : capacity_(capacity) {}

  std::optional<base::Bytes> RandomAesKey(std::string_view ip) const;
  std::optional<base::Bytes> RandomCipher(std::string_view ip) const;

  // Draws a new key, encrypts it under publicKeyText and stores the pair,
  // returning the KeyCipher now in force. On an error the cache is unchanged
  // and the KeyCipher already cached (or none) is returned. A text that is not
  // an RSA key stores the pair with an empty KeyCipher.
  std::optional<base::Bytes> UpdateKey(std::string_view ip, base::ByteView publicKeyText);

  // A stored pair with its reusable cipher: one lookup serves a frame.
  struct Slot {
    KeyPare pair;
    framecrypt::FrameCipher cipher;
  };

  // Stores (aesKey, keyCipher) for ip, replacing the previous pair. Returns
  // the slot now held for ip (null only when the capacity is 0).
  Slot* store(std::string_view ip, base::ByteView aesKey, base::ByteView keyCipher);

  // The stored slot or pair, or null. Valid until the next store, UpdateKey
  // or Clear.
  Slot* find(std::string_view ip);
  const KeyPare* pair(std::string_view ip) const;

  void Clear() { pairs_.clear(); }
  std::size_t size() const { return pairs_.size(); }

 private:
  // Lookups by string_view without building a string per frame.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  std::size_t capacity_;
  std::unordered_map<std::string, Slot, Hash, std::equal_to<>> pairs_;
};

}  // namespace vez::keys
