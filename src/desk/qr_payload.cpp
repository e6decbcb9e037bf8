/*
 * Splits scanned text into its kind and decoded file bytes; a failed decode stays inside the
 * result.
 */
#include "desk/qr_payload.hpp"

#include "cryption/base64.hpp"

namespace vez::desk {

QrPayload QRStringToData(std::string_view text) {
  if (text.starts_with(kIniDatKind)) {
    return {std::string(kIniDatKind), cryption::Base64Decode(text.substr(kIniDatKind.size()))};
  }
  return {std::string(), cryption::Base64Decode(text)};
}

}  // namespace vez::desk
