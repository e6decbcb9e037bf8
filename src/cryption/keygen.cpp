/*
 * Makes key material with OpenSSL: an RSA pair stored as two PEM files, and a random AES-256 key
 * returned in memory. For the pair, pemOf turns each half into text through a memory buffer, and
 * the private text is wiped from memory once it has been written.
 */
#include "cryption/keygen.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include "cryption/openssl_util.hpp"

namespace vez::cryption {

namespace {

// Wipes a buffer holding private-key text when it goes out of scope.
struct Wiped {
  base::Bytes bytes;
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

base::Result<base::Bytes> pemOf(EVP_PKEY* pkey, bool privatePart) {
  detail::BioPtr bio(BIO_new(BIO_s_mem()));
  int ok = 0;
  if (bio) {
    // No cipher or passphrase is passed, so the private key comes out as unencrypted PEM text.
    ok = privatePart
             ? PEM_write_bio_PrivateKey_traditional(bio.get(), pkey, nullptr, nullptr, 0, nullptr, nullptr)
             : PEM_write_bio_PUBKEY(bio.get(), pkey);
  }
  if (ok != 1) return base::makeError(detail::lastError("PEM encoding failed"));
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  // data points into memory owned by bio, so the text is copied out before bio is released; the
  // bio's copy is then wiped.
  base::Bytes out(data, data + len);
  OPENSSL_cleanse(data, static_cast<std::size_t>(len));
  return out;
}

}  // namespace

base::Status GenRsaKeyToFile(base::FileStore& files, const std::string& privatePath,
                             const std::string& publicPath, int bits) {
  if (bits < 512) return base::makeError(fmt::format("RSA key size {} bits is too small", bits));
  detail::PkeyPtr pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits)));
  if (!pkey) return base::makeError(detail::lastError("RSA key generation failed"));
  auto privatePem = pemOf(pkey.get(), true);
  if (!privatePem) return privatePem.error();
  // Held in Wiped so that each return below, early or not, clears the text.
  Wiped secret{std::move(*privatePem)};
  // The mode applies only when a file is created: remove an old one so a
  // replaced private key never inherits wider permissions.
  if (files.exists(privatePath) && !files.isDirectory(privatePath)) (void)files.remove(privatePath);
  // The private file is written first. If that fails no public file is written, but a later
  // failure leaves the new private file in place.
  if (auto st = files.write(privatePath, secret.bytes, kPrivateKeyFileMode); !st) return st;
  auto publicPem = pemOf(pkey.get(), false);
  if (!publicPem) return publicPem.error();
  return files.write(publicPath, *publicPem, kPublicKeyFileMode);
}

base::Result<base::Bytes> CreateRandomAes256Key() {
  base::Bytes key(kAes256KeySize);
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return base::makeError(detail::lastError("secure random source failed"));
  }
  return key;
}

}  // namespace vez::cryption
