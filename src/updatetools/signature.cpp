/*
 * Hashes a program and signs or checks the hash text with RSA. Signing encrypts the text with the
 * private key, and checking decrypts the block with the public key and compares the result with
 * the expected text. Both load their key through loadKey, which insists on the right kind.
 */
#include "updatetools/signature.hpp"

#include "cryption/base64.hpp"
#include "cryption/digest.hpp"
#include "cryption/rsa.hpp"

namespace vez::updatetools {

namespace {

base::Result<cryption::RsaKey> loadKey(base::ByteView pem, cryption::RsaKeyKind wanted, const char* what) {
  cryption::RsaKey key = cryption::RsaKey::parse(pem);
  // Checking the kind as well keeps a public key from being used to sign, or a private one to
  // check.
  if (key.kind() != wanted || !key.loaded())
    return base::makeError(std::string("no usable ") + what + " key");
  return key;
}

}  // namespace

std::string ProgramHash(base::ByteView program) {
  const cryption::Digest32 digest = cryption::Sha256(program);
  return cryption::Base64Encode(digest);
}

base::Result<base::Bytes> SignProgramHash(const std::string& hashText, base::ByteView privateKeyPem) {
  auto key = loadKey(privateKeyPem, cryption::RsaKeyKind::Private, "private (signing)");
  if (!key) return key.error();
  // The text must fit one block beside its padding, because CheckProgramSign accepts exactly one
  // block.
  if (hashText.empty() || hashText.size() > key->size() - cryption::kRsaPaddingOverhead) {
    return base::makeError("the program hash does not fit one signature block");
  }
  auto sign = key->encrypt(base::asBytes(hashText));
  if (!sign) return sign.error();
  if (sign->size() != key->size()) return base::makeError("signing gave no single block");
  return sign;
}

base::Status CheckProgramSign(const std::string& hashText, base::ByteView signature,
                              base::ByteView publicKeyPem) {
  auto key = loadKey(publicKeyPem, cryption::RsaKeyKind::Public, "public (checking)");
  if (!key) return key.error();
  if (signature.size() != key->size())
    return base::makeError("the signature is not one block of the public key");
  auto opened = key->decrypt(signature);
  if (!opened) return base::makeError("the signature does not open with the public key: " + opened.message());
  // Compares the whole text, so a signature that opens to another program's hash fails here.
  if (base::toString(*opened) != hashText)
    return base::makeError("the signature is not over this program's hash");
  return base::okStatus();
}

}  // namespace vez::updatetools
