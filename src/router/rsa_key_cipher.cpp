/*
 * Parses the router's private key up front, so create yields a cipher only for a key that loaded
 * and is private.
 */
#include "router/rsa_key_cipher.hpp"

namespace vez::router {

base::Result<RsaKeyCipher> RsaKeyCipher::create(base::ByteView privateKeyText) {
  cryption::RsaKey key = cryption::RsaKey::parse(privateKeyText);
  if (key.kind() != cryption::RsaKeyKind::Private || !key.loaded()) {
    return base::makeError("the router's private key is not a PEM RSA private key");
  }
  return RsaKeyCipher(std::move(key));
}

}  // namespace vez::router
