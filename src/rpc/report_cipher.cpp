/*
 * Both directions derive the same 32-byte key from the build's report key text on every call, so a
 * report can be read only by a program built with the same text.
 */
#include "rpc/report_cipher.hpp"

#include "build_settings.hpp"
#include "cryption/aes.hpp"
#include "cryption/digest.hpp"

namespace vez::rpc {

namespace {
cryption::Digest32 reportKey() { return cryption::Sha256(base::asBytes(build::kReportKey)); }
}  // namespace

base::Result<base::Bytes> encipherReport(const std::string& ipText) {
  auto key = reportKey();
  return cryption::AesEncrypt(base::asBytes(ipText), key);
}

base::Result<std::string> decipherReport(base::ByteView cipher) {
  auto key = reportKey();
  auto plain = cryption::AesDecrypt(cipher, key);
  if (!plain) return plain.error();
  return base::toString(*plain);
}

}  // namespace vez::rpc
