// The router's KeyCipher over its own RSA private key: opens what nodes
// encrypted for the router's public key, and vouches for keys by encrypting
// them in the private-key direction (nodes reverse it with the public key).
#pragma once

#include "cryption/rsa.hpp"
#include "router/router_io.hpp"

namespace vez::router {

class RsaKeyCipher final : public KeyCipher {
 public:
  // privateKeyText: the router's PEM PKCS#1 private key.
  static base::Result<RsaKeyCipher> create(base::ByteView privateKeyText);

  base::Result<base::Bytes> openFromNode(base::ByteView sealed) override { return key_.decrypt(sealed); }
  base::Result<base::Bytes> vouch(base::ByteView publicKey) override { return key_.encrypt(publicKey); }

 private:
  explicit RsaKeyCipher(cryption::RsaKey key) : key_(std::move(key)) {}
  cryption::RsaKey key_;
};

}  // namespace vez::router
