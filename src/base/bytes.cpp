/*
 * Writes two digits per byte, high nibble first, so 0x0a becomes "0a" and leading zeros survive.
 */
#include "base/bytes.hpp"

namespace vez::base {

std::string toHex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace vez::base
