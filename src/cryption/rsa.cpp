#include "cryption/rsa.hpp"

#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "cryption/openssl_util.hpp"

namespace vez::cryption {

namespace {

constexpr std::string_view kPublicHeaders[] = {"-----BEGIN PUBLIC KEY-----",
                                               "-----BEGIN RSA PUBLIC KEY-----"};
constexpr std::string_view kPublicFooters[] = {"-----END PUBLIC KEY-----", "-----END RSA PUBLIC KEY-----"};
constexpr std::string_view kPrivateHeader = "-----BEGIN RSA PRIVATE KEY-----";
constexpr std::string_view kPrivateFooterStart = "-----END RSA PRIVATE";

using detail::kNoPrivateKey;
using detail::kNoPublicKey;
constexpr const char* kDataLength = "data length error";
constexpr const char* kDecryption = "decryption error";
// Largest modulus the public-direction decryption handles on the stack (16384 bits).
constexpr std::size_t kMaxModulusBytes = 2048;

// DER of the first PEM block in text, whatever its label.
base::Result<base::Bytes> firstPemBlock(base::ByteView text) {
  detail::BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    return base::makeError(detail::lastError("no PEM block"));
  }
  base::Bytes der(data, data + len);
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_clear_free(data, static_cast<std::size_t>(len));
  return der;
}

// structure: "SubjectPublicKeyInfo", "type-specific" (PKCS#1) or "PrivateKeyInfo" (PKCS#8).
detail::PkeyPtr decodeDer(base::ByteView der, const char* structure, int selection) {
  EVP_PKEY* pkey = nullptr;
  OSSL_DECODER_CTX* ctx =
      OSSL_DECODER_CTX_new_for_pkey(&pkey, "DER", structure, "RSA", selection, nullptr, nullptr);
  if (!ctx) return nullptr;
  const unsigned char* p = der.data();
  std::size_t len = der.size();
  int ok = OSSL_DECODER_from_data(ctx, &p, &len);
  OSSL_DECODER_CTX_free(ctx);
  if (ok != 1) {
    EVP_PKEY_free(pkey);
    pkey = nullptr;
  }
  ERR_clear_error();
  return detail::PkeyPtr(pkey);
}

detail::PkeyPtr loadKey(base::ByteView text, RsaKeyKind kind) {
  auto der = firstPemBlock(text);
  if (!der) return nullptr;
  detail::PkeyPtr pkey;
  if (kind == RsaKeyKind::Public) {
    pkey = decodeDer(*der, "SubjectPublicKeyInfo", EVP_PKEY_PUBLIC_KEY);
    if (!pkey) pkey = decodeDer(*der, "type-specific", EVP_PKEY_PUBLIC_KEY);
  } else {
    pkey = decodeDer(*der, "type-specific", EVP_PKEY_KEYPAIR);
    if (!pkey) pkey = decodeDer(*der, "PrivateKeyInfo", EVP_PKEY_KEYPAIR);
  }
  OPENSSL_cleanse(der->data(), der->size());
  if (pkey && EVP_PKEY_is_a(pkey.get(), "RSA") != 1) pkey.reset();
  return pkey;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A context for one operation over all pieces of one call.
detail::PkeyCtxPtr makeCtx(evp_pkey_st* pkey, int (*init)(EVP_PKEY_CTX*), int padding) {
  detail::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  if (!ctx || init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return nullptr;
  return ctx;
}

using PieceOp = int (*)(EVP_PKEY_CTX*, unsigned char*, std::size_t*, const unsigned char*, std::size_t);

// Runs op on every piece of pieceSize bytes, appending exactly k bytes each
// (left-padded with zeros, as a short RSA result must be).
base::Result<base::Bytes> encryptPieces(EVP_PKEY_CTX* ctx, PieceOp op, base::ByteView data, std::size_t k) {
  std::size_t pieceSize = k - kRsaPaddingOverhead;
  base::Bytes out;
  out.reserve((data.size() + pieceSize - 1) / pieceSize * k);
  for (std::size_t pos = 0; pos < data.size(); pos += pieceSize) {
    auto piece = data.subspan(pos, std::min(pieceSize, data.size() - pos));
    std::size_t start = out.size();
    out.resize(start + k);
    std::size_t len = k;
    if (op(ctx, out.data() + start, &len, piece.data(), piece.size()) != 1 || len > k) {
      return base::makeError(detail::lastError(kDataLength));
    }
    std::memmove(out.data() + start + (k - len), out.data() + start, len);
    std::memset(out.data() + start, 0, k - len);
  }
  return out;
}

// m = c^e mod n, then 00 (00|01) padding 00 plaintext; the padding bytes are
// not checked, matching what the private direction of every peer produces.
base::Status publicDecryptPiece(EVP_PKEY_CTX* ctx, base::ByteView modulus, base::ByteView piece,
                                base::Bytes& out) {
  std::size_t k = modulus.size();
  if (piece.size() != k) return base::makeError(kDataLength);
  if (!std::lexicographical_compare(piece.begin(), piece.end(), modulus.begin(), modulus.end())) {
    return base::makeError("message too long for RSA public key size");
  }
  std::uint8_t m[kMaxModulusBytes];
  std::size_t len = sizeof m;
  if (k > sizeof m || EVP_PKEY_encrypt(ctx, m, &len, piece.data(), piece.size()) != 1 || len > k) {
    return base::makeError(detail::lastError(kDataLength));
  }
  std::memmove(m + (k - len), m, len);  // a short result is left-padded to k bytes
  std::memset(m, 0, k - len);
  if (m[0] != 0) return base::makeError("data broken, first byte is not zero");
  if (m[1] != 0 && m[1] != 1) return base::makeError("data is not encrypted by the private key");
  auto zero = std::find(m + 2, m + k, std::uint8_t{0});
  if (zero != m + k) out.insert(out.end(), zero + 1, m + k);
  return {};
}

}  // namespace

RsaKeyKind rsaKeyKind(base::ByteView bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  bool publicHeader = std::any_of(std::begin(kPublicHeaders), std::end(kPublicHeaders),
                                  [&](std::string_view h) { return startsWith(text, h); });
  bool publicFooter = std::any_of(std::begin(kPublicFooters), std::end(kPublicFooters),
                                  [&](std::string_view f) { return text.find(f) != std::string_view::npos; });
  if (publicHeader && publicFooter) return RsaKeyKind::Public;
  if (startsWith(text, kPrivateHeader) && text.find(kPrivateFooterStart) != std::string_view::npos) {
    return RsaKeyKind::Private;
  }
  return RsaKeyKind::None;
}

void RsaKey::PkeyFree::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

RsaKey::RsaKey(RsaKey&&) noexcept = default;
RsaKey& RsaKey::operator=(RsaKey&&) noexcept = default;
RsaKey::~RsaKey() = default;

RsaKey RsaKey::parse(base::ByteView text) {
  RsaKey key;
  key.kind_ = rsaKeyKind(text);
  if (key.kind_ == RsaKeyKind::None) return key;
  detail::PkeyPtr pkey = loadKey(text, key.kind_);
  if (!pkey) return key;
  BIGNUM* n = nullptr;
  int size = EVP_PKEY_get_size(pkey.get());
  if (size <= static_cast<int>(kRsaPaddingOverhead) || size > static_cast<int>(kMaxModulusBytes) ||
      EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_N, &n) != 1) {
    ERR_clear_error();
    return key;
  }
  detail::BnPtr modulus(n);
  key.size_ = static_cast<std::size_t>(size);
  key.modulus_.resize(key.size_);
  BN_bn2binpad(modulus.get(), key.modulus_.data(), size);
  key.pkey_.reset(pkey.release());
  return key;
}

base::Result<base::Bytes> RsaKey::encrypt(base::ByteView data) const {
  switch (kind_) {
    case RsaKeyKind::Public:
      return publicEncrypt(data);
    case RsaKeyKind::Private:
      return privateEncrypt(data);
    case RsaKeyKind::None:
      break;
  }
  return base::Bytes{};
}

base::Result<base::Bytes> RsaKey::decrypt(base::ByteView data) const {
  switch (kind_) {
    case RsaKeyKind::Public:
      return publicDecrypt(data);
    case RsaKeyKind::Private:
      return privateDecrypt(data);
    case RsaKeyKind::None:
      break;
  }
  return base::Bytes{};
}

base::Result<base::Bytes> RsaKey::publicEncrypt(base::ByteView data) const {
  if (!pkey_) return base::makeError(kNoPublicKey);
  auto ctx = makeCtx(pkey_.get(), EVP_PKEY_encrypt_init, RSA_PKCS1_PADDING);
  if (!ctx) return base::makeError(detail::lastError(kNoPublicKey));
  return encryptPieces(ctx.get(), EVP_PKEY_encrypt, data, size_);
}

base::Result<base::Bytes> RsaKey::privateEncrypt(base::ByteView data) const {
  if (!pkey_) return base::makeError(kNoPrivateKey);
  // Signing with PKCS#1 padding and no digest set lays out 00 01 FF.. 00 piece
  // and applies the blinded private operation.
  auto ctx = makeCtx(pkey_.get(), EVP_PKEY_sign_init, RSA_PKCS1_PADDING);
  if (!ctx) return base::makeError(detail::lastError(kNoPrivateKey));
  return encryptPieces(ctx.get(), EVP_PKEY_sign, data, size_);
}

base::Result<base::Bytes> RsaKey::privateDecrypt(base::ByteView data) const {
  if (!pkey_) return base::makeError(kNoPrivateKey);
  auto ctx = makeCtx(pkey_.get(), EVP_PKEY_decrypt_init, RSA_PKCS1_PADDING);
  if (!ctx) return base::makeError(detail::lastError(kNoPrivateKey));
  // Libraries with implicit rejection answer a bad block with bytes derived
  // from it and the key instead of an error, so that no answer tells a
  // padding oracle anything; it stays on. Callers must not take success for
  // proof that the block was made for this key (the data path keeps a key
  // only when it opens the frame it came with).
  base::Bytes out;
  out.reserve(data.size());
  base::Bytes block(size_);
  for (std::size_t pos = 0; pos < data.size(); pos += size_) {
    auto piece = data.subspan(pos, std::min(size_, data.size() - pos));
    std::size_t len = block.size();
    if (EVP_PKEY_decrypt(ctx.get(), block.data(), &len, piece.data(), piece.size()) != 1) {
      ERR_clear_error();
      OPENSSL_cleanse(block.data(), block.size());
      return base::makeError(kDecryption);
    }
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(len));
  }
  OPENSSL_cleanse(block.data(), block.size());
  return out;
}

base::Result<base::Bytes> RsaKey::publicDecrypt(base::ByteView data) const {
  if (!pkey_) return base::makeError(kNoPublicKey);
  auto ctx = makeCtx(pkey_.get(), EVP_PKEY_encrypt_init, RSA_NO_PADDING);
  if (!ctx) return base::makeError(detail::lastError(kNoPublicKey));
  base::Bytes out;
  out.reserve(data.size());
  for (std::size_t pos = 0; pos < data.size(); pos += size_) {
    auto piece = data.subspan(pos, std::min(size_, data.size() - pos));
    if (auto st = publicDecryptPiece(ctx.get(), modulus_, piece, out); !st) return st.error();
  }
  return out;
}

base::Result<base::Bytes> RsaEncrypt(base::ByteView data, base::ByteView keyText) {
  return RsaKey::parse(keyText).encrypt(data);
}

base::Result<base::Bytes> RsaDecrypt(base::ByteView data, base::ByteView keyText) {
  return RsaKey::parse(keyText).decrypt(data);
}

}  // namespace vez::cryption
