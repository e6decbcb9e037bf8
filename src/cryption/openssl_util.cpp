#include "cryption/openssl_util.hpp"

#include <openssl/err.h>

namespace vez::cryption::detail {

std::string lastError(const std::string& fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  const char* reason = ERR_reason_error_string(code);
  return reason ? std::string(reason) : fallback;
}

const EVP_CIPHER* cbcCipher(std::size_t keySize) {
  switch (keySize) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    case 32:
      return EVP_aes_256_cbc();
    default:
      return nullptr;
  }
}

}  // namespace vez::cryption::detail
