// AES-CBC with PKCS#7 padding, keyed by raw key bytes (16, 24 or 32 of them).
// The initialisation vector is the key's first 16 bytes: it never travels,
// both ends derive it from the key. Ciphertext carries no vector, length or tag.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"

struct evp_cipher_ctx_st;

namespace vez::cryption {

inline constexpr std::size_t kAesBlockSize = 16;
inline constexpr std::size_t kAesMaxKeySize = 32;
// errPKCS7Padding: the text of the error for unpadding empty data.
inline constexpr const char* kErrPKCS7Padding = "pkcs7pad: bad padding";
inline constexpr const char* kErrUnpadIndex = "PKCS7UnPadding(index out of range)";

// Called once with a report text when decryption cannot start (wrong key size).
using ReportFn = std::function<void(const std::string&)>;

// One key with one encryption and one decryption context, re-armed per call
// instead of re-created, which keeps the per-frame cost to one AES pass.
// Not thread-safe: one owner (the node's loop) uses an instance at a time.
class AesCbc {
 public:
  static base::Result<AesCbc> create(base::ByteView key);

  AesCbc(AesCbc&&) noexcept;
  AesCbc& operator=(AesCbc&&) noexcept;
  ~AesCbc();

  // Ciphertext size for a plaintext size: the next whole block, 1..16 bytes more.
  static std::size_t encryptedSize(std::size_t plainSize) {
    return (plainSize / kAesBlockSize + 1) * kAesBlockSize;
  }

  // Appends the padded ciphertext of plain to out.
  base::Status encryptAppend(base::ByteView plain, base::Bytes& out);
  // Appends the unpadded plaintext. Padding that is not full PKCS#7 (see
  // pkcs7PlainSize) is kErrPKCS7Padding, and input that is not a whole number
  // of blocks an error: both append nothing.
  base::Status decryptAppend(base::ByteView cipher, base::Bytes& out);

  base::ByteView key() const { return {key_.data(), keySize_}; }

 private:
  struct CtxFree {
    void operator()(evp_cipher_ctx_st* ctx) const;
  };
  using CtxPtr = std::unique_ptr<evp_cipher_ctx_st, CtxFree>;

  AesCbc() = default;

  std::array<std::uint8_t, kAesMaxKeySize> key_{};
  std::size_t keySize_ = 0;
  CtxPtr enc_;
  CtxPtr dec_;
};

// Ciphertext of plain; an error only for a key that is not 16, 24 or 32 bytes.
base::Result<base::Bytes> AesEncrypt(base::ByteView plain, base::ByteView key);

// Plaintext of cipher. A wrong-size key calls report (when given) with
// "密钥不匹配，解密失败！" and the cipher's error text, and returns that error.
// Padding that is not full PKCS#7 is kErrPKCS7Padding: a wrong key or forged
// bytes fail, except for the rare garbage that ends in valid padding. (Handing
// back the ciphertext as plaintext instead would let anyone without the key
// choose what comes out.)
base::Result<base::Bytes> AesDecrypt(base::ByteView cipher, base::ByteView key, const ReportFn& report = {});

// Appends n = size - len % size bytes of value n. Block size must be 1..255.
base::Result<base::Bytes> PKCS7Padding(base::ByteView data, int blockSize);

// Length of data without its PKCS#7 padding: the last byte p is 1 to 16, at
// most the length, and the last p bytes all equal p (p == length leaves
// nothing). None otherwise. Logs nothing: the data path counts its refusals.
std::optional<std::size_t> pkcs7PlainSize(base::ByteView data);

// The data without its padding, checked as pkcs7PlainSize does. p > length
// logs one line and is kErrUnpadIndex; any other refusal (empty data
// included) is kErrPKCS7Padding.
base::Result<base::ByteView> PKCS7UnPadding(base::ByteView data);

}  // namespace vez::cryption
