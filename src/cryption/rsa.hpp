// RSA in the chunked PKCS#1 v1.5 form used between nodes, routers and the
// update server. With k = modulus length in bytes, data is cut into pieces of
// k - 11 bytes and each piece becomes exactly k bytes; the outputs are joined
// with nothing between them, so a chunk sequence is always a multiple of k.
//   public key:  encrypt = type-2 blocks (RSAES-PKCS1-v1_5), decrypt = reverse
//                of the private direction;
//   private key: encrypt = type-1 blocks under the raw private operation,
//                decrypt = type-2 decryption.
// Key texts are PEM and are recognised by a literal marker test.
#pragma once

#include <cstddef>
#include <memory>

#include "base/bytes.hpp"
#include "base/result.hpp"

struct evp_pkey_st;

namespace vez::cryption {

enum class RsaKeyKind { None, Public, Private };

// Public: begins with a PKIX or PKCS#1 public-key header line and contains one
// of those footers anywhere. Private: begins with the PKCS#1 private-key header
// and contains "-----END RSA PRIVATE". No whitespace is trimmed.
RsaKeyKind rsaKeyKind(base::ByteView text);

inline constexpr std::size_t kRsaPaddingOverhead = 11;

// A parsed key text. A text that passes the marker test but does not parse (or
// holds no RSA key) keeps its kind with no key loaded, so operations report
// "Please set the ... key in advance". Immutable after parse: safe to share
// between threads.
class RsaKey {
 public:
  static RsaKey parse(base::ByteView text);

  RsaKey(RsaKey&&) noexcept;
  RsaKey& operator=(RsaKey&&) noexcept;
  ~RsaKey();

  RsaKeyKind kind() const { return kind_; }
  bool loaded() const { return static_cast<bool>(pkey_); }
  // Modulus length in bytes (k); 0 when no key is loaded.
  std::size_t size() const { return size_; }

  // Chunk sequence of data; empty (no error) when the text is not a key.
  base::Result<base::Bytes> encrypt(base::ByteView data) const;
  // Joined plaintexts of a chunk sequence; the first failing piece fails all.
  base::Result<base::Bytes> decrypt(base::ByteView data) const;

  // RSASSA-PKCS1-v1_5 with SHA-256 over data (the standard signature, whose
  // block holds a digest record, so it never passes for a type-1 block of
  // text above). sign needs a private key, verify a public one; verify
  // succeeds only for a signature of exactly data.
  base::Result<base::Bytes> signSha256(base::ByteView data) const;
  base::Status verifySha256(base::ByteView data, base::ByteView signature) const;

 private:
  struct PkeyFree {
    void operator()(evp_pkey_st* key) const;
  };

  RsaKey() = default;
  base::Result<base::Bytes> publicEncrypt(base::ByteView data) const;
  base::Result<base::Bytes> privateEncrypt(base::ByteView data) const;
  base::Result<base::Bytes> publicDecrypt(base::ByteView data) const;
  base::Result<base::Bytes> privateDecrypt(base::ByteView data) const;

  RsaKeyKind kind_ = RsaKeyKind::None;
  std::unique_ptr<evp_pkey_st, PkeyFree> pkey_;
  std::size_t size_ = 0;
  base::Bytes modulus_;  // n as exactly size_ big-endian bytes
};

// One-shot forms that parse keyText on every call.
base::Result<base::Bytes> RsaEncrypt(base::ByteView data, base::ByteView keyText);
base::Result<base::Bytes> RsaDecrypt(base::ByteView data, base::ByteView keyText);

}  // namespace vez::cryption
