/*
 * Encrypts and decrypts byte buffers with AES-CBC through OpenSSL, appending each result to a
 * buffer of the caller. create loads the key into one context per direction, and later calls only
 * reset the vector before running their data. When encrypting, OpenSSL adds the padding; when
 * decrypting, OpenSSL's own padding step is off and pkcs7PlainSize does the check. AesEncrypt and
 * AesDecrypt take the same path for a single message, with an AesCbc built for that call.
 */
#include "cryption/aes.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "base/logger.hpp"
#include "cryption/openssl_util.hpp"

namespace vez::cryption {

std::optional<std::size_t> pkcs7PlainSize(base::ByteView data) {
  if (data.empty()) return std::nullopt;
  const std::uint8_t p = data.back();
  // p == length is a block of pure padding (an empty plaintext): valid.
  if (p == 0 || p > kAesBlockSize || p > data.size()) return std::nullopt;
  // Every padding byte is read, whatever the first mismatch, so the time
  // taken says nothing about where the padding broke.
  std::uint8_t diff = 0;
  // diff gathers every bit that differs from p. For 16 bytes ending in four bytes of value 4, the
  // loop covers indexes 12 to 15, diff stays 0 and the result is 12. If index 13 held 3 instead,
  // diff would become 7 and the data is refused.
  for (std::size_t i = data.size() - p; i < data.size(); ++i) diff |= static_cast<std::uint8_t>(data[i] ^ p);
  if (diff != 0) return std::nullopt;
  return data.size() - p;
}

void AesCbc::CtxFree::operator()(evp_cipher_ctx_st* ctx) const { EVP_CIPHER_CTX_free(ctx); }

// A move hands over both contexts and leaves null ones behind, so a moved-from object can encrypt
// or decrypt again only after a new value is assigned to it.
AesCbc::AesCbc(AesCbc&&) noexcept = default;
AesCbc& AesCbc::operator=(AesCbc&&) noexcept = default;
AesCbc::~AesCbc() = default;

base::Result<AesCbc> AesCbc::create(base::ByteView key) {
  const EVP_CIPHER* cipher = detail::cbcCipher(key.size());
  if (!cipher) return base::makeError(fmt::format("invalid AES key size {}", key.size()));
  AesCbc aes;
  // The object keeps its own copy of the key because each later call reads the vector from key_
  // again.
  std::memcpy(aes.key_.data(), key.data(), key.size());
  aes.keySize_ = key.size();
  aes.enc_.reset(EVP_CIPHER_CTX_new());
  aes.dec_.reset(EVP_CIPHER_CTX_new());
  const std::uint8_t* iv = aes.key_.data();
  // Only the decrypting context has padding turned off, so it hands back the padding bytes for
  // decryptAppend to judge. The encrypting one keeps OpenSSL's default, which adds PKCS#7 padding.
  if (!aes.enc_ || !aes.dec_ ||
      EVP_CipherInit_ex(aes.enc_.get(), cipher, nullptr, aes.key_.data(), iv, 1) != 1 ||
      EVP_CipherInit_ex(aes.dec_.get(), cipher, nullptr, aes.key_.data(), iv, 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(aes.dec_.get(), 0) != 1) {
    return base::makeError(detail::lastError("AES cipher set-up failed"));
  }
  return aes;
}

base::Status AesCbc::encryptAppend(base::ByteView plain, base::Bytes& out) {
  std::size_t start = out.size();
  // The resize may move the buffer, so plain must not be a view into out. Sizes: 0 bytes of
  // plaintext need 16, 16 need 32 and 20 need 32.
  out.resize(start + encryptedSize(plain.size()));
  std::uint8_t* dst = out.data() + start;
  int n1 = 0;
  int n2 = 0;
  // Re-arming with only the vector keeps the expanded key schedule.
  bool ok = EVP_CipherInit_ex(enc_.get(), nullptr, nullptr, nullptr, key_.data(), 1) == 1 &&
            EVP_EncryptUpdate(enc_.get(), dst, &n1, plain.data(), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(enc_.get(), dst + n1, &n2) == 1;
  // The two counts must add up to the room made above: for 20 bytes, the update writes 16 and the
  // final call another 16. On failure out goes back to its former length.
  if (!ok || static_cast<std::size_t>(n1 + n2) != out.size() - start) {
    out.resize(start);
    return base::makeError(detail::lastError("AES encryption failed"));
  }
  return {};
}

base::Status AesCbc::decryptAppend(base::ByteView cipher, base::Bytes& out) {
  // Zero is a multiple too, so empty input passes here and is refused by the padding check further
  // down.
  if (cipher.size() % kAesBlockSize != 0) {
    return base::makeError(
        fmt::format("ciphertext of {} bytes is not a whole number of blocks", cipher.size()));
  }
  std::size_t start = out.size();
  out.resize(start + cipher.size());
  int n = 0;
  bool ok = EVP_CipherInit_ex(dec_.get(), nullptr, nullptr, nullptr, key_.data(), 0) == 1 &&
            EVP_DecryptUpdate(dec_.get(), out.data() + start, &n, cipher.data(),
                              static_cast<int>(cipher.size())) == 1;
  // With padding off, the update call releases every whole block at once, so no final call is
  // needed and n must equal the input size.
  if (!ok || static_cast<std::size_t>(n) != cipher.size()) {
    out.resize(start);
    return base::makeError(detail::lastError("AES decryption failed"));
  }
  // Only the bytes appended by this call are examined; what out held before is not part of the
  // message.
  auto plainSize = pkcs7PlainSize(base::ByteView(out).subspan(start));
  if (!plainSize) {
    // A wrong key or forged bytes: nothing of them goes on.
    OPENSSL_cleanse(out.data() + start, cipher.size());
    out.resize(start);
    return base::makeError(kErrPKCS7Padding);
  }
  out.resize(start + *plainSize);
  return {};
}

base::Result<base::Bytes> AesEncrypt(base::ByteView plain, base::ByteView key) {
  auto aes = AesCbc::create(key);
  if (!aes) return aes.error();
  base::Bytes out;
  out.reserve(AesCbc::encryptedSize(plain.size()));
  if (auto st = aes->encryptAppend(plain, out); !st) return st.error();
  return out;
}

base::Result<base::Bytes> AesDecrypt(base::ByteView cipher, base::ByteView key, const ReportFn& report) {
  auto aes = AesCbc::create(key);
  if (!aes) {
    if (report) report(fmt::format("密钥不匹配，解密失败！{}", aes.message()));
    return aes.error();
  }
  base::Bytes out;
  out.reserve(cipher.size());
  // From here on the key size was accepted, so a failure is returned without calling report.
  if (auto st = aes->decryptAppend(cipher, out); !st) return st.error();
  return out;
}

base::Result<base::Bytes> PKCS7Padding(base::ByteView data, int blockSize) {
  if (blockSize < 1 || blockSize > 255) {
    return base::makeError(fmt::format("pkcs7pad: inappropriate block size {}", blockSize));
  }
  auto size = static_cast<std::size_t>(blockSize);
  // n runs from 1 to size and is never 0, so there is always a last byte that tells how much to
  // remove. With a block size of 16, 20 bytes get 12 more and 16 bytes get a whole block of 16.
  // The limit of 255 above lets n fit in one byte.
  std::size_t n = size - data.size() % size;
  base::Bytes out(data.begin(), data.end());
  out.insert(out.end(), n, static_cast<std::uint8_t>(n));
  return out;
}

base::Result<base::ByteView> PKCS7UnPadding(base::ByteView data) {
  // The result is a view into data, not a copy, so it is valid only as long as the caller's
  // buffer.
  if (auto n = pkcs7PlainSize(data)) return data.first(*n);
  if (!data.empty() && data.back() > data.size()) {
    const std::size_t p = data.back();
    // The subtraction is done on signed values because it is below zero here: 3 bytes ending in 9
    // log n= as -6, where unsigned values would wrap around.
    base::logItems("PKCS7UnPadding(index out of range). unpadding=", p,
                   "n=", static_cast<std::int64_t>(data.size()) - static_cast<std::int64_t>(p),
                   "len of data =", data.size());
    return base::makeError(kErrUnpadIndex);
  }
  return base::makeError(kErrPKCS7Padding);
}

}  // namespace vez::cryption
