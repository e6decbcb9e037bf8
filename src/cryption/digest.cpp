/*
 * Computes SHA-256, SM3 and MD5 digests in one OpenSSL call each, through a shared helper.
 */
#include "cryption/digest.hpp"

#include <openssl/evp.h>

namespace vez::cryption {

namespace {
// N must equal the digest length of md, because OpenSSL writes that many bytes into out.
template <std::size_t N>
std::array<std::uint8_t, N> digest(base::ByteView data, const EVP_MD* md) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  return out;
}
}  // namespace

Digest32 Sha256(base::ByteView data) { return digest<32>(data, EVP_sha256()); }
Digest32 Sm3(base::ByteView data) { return digest<32>(data, EVP_sm3()); }
Digest16 Md5(base::ByteView data) { return digest<16>(data, EVP_md5()); }

}  // namespace vez::cryption
