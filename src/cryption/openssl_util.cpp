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

}  // namespace vez::cryption::detail
