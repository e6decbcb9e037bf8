// Internal helpers for the OpenSSL calls of this library: owning handles and
// the text of the most recent OpenSSL error. Not part of the public interface.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

namespace vez::cryption::detail {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};

using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// RsaKey's errors for a call without the key it needs (rsa.cpp and
// rsa_signature.cpp).
inline constexpr const char* kNoPublicKey = "Please set the public key in advance";
inline constexpr const char* kNoPrivateKey = "Please set the private key in advance";

// Text of the oldest queued OpenSSL error (or fallback when none), and clears
// the queue so a later call does not report a stale error.
std::string lastError(const std::string& fallback);

// AES-CBC for a key of 16, 24 or 32 bytes; null for any other size.
const EVP_CIPHER* cbcCipher(std::size_t keySize);

}  // namespace vez::cryption::detail
