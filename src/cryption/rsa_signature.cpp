#include <openssl/err.h>
#include <openssl/evp.h>

#include "cryption/openssl_util.hpp"
#include "cryption/rsa.hpp"

namespace vez::cryption {

base::Result<base::Bytes> RsaKey::signSha256(base::ByteView data) const {
  if (kind_ != RsaKeyKind::Private || !pkey_) return base::makeError(detail::kNoPrivateKey);
  detail::MdCtxPtr ctx(EVP_MD_CTX_new());
  std::size_t length = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1) {
    return base::makeError(detail::lastError("cannot sign"));
  }
  base::Bytes signature(length);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()) != 1) {
    return base::makeError(detail::lastError("cannot sign"));
  }
  signature.resize(length);
  return signature;
}

base::Status RsaKey::verifySha256(base::ByteView data, base::ByteView signature) const {
  if (kind_ != RsaKeyKind::Public || !pkey_) return base::makeError(detail::kNoPublicKey);
  if (signature.size() != size_) return base::makeError("the signature is not one block of the key");
  detail::MdCtxPtr ctx(EVP_MD_CTX_new());
  const bool ok =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey_.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
  ERR_clear_error();
  if (!ok) return base::makeError("the signature does not check out");
  return base::okStatus();
}

}  // namespace vez::cryption
