#include "net/mac_text.hpp"

#include <algorithm>

namespace vez::net {

namespace {

// Writes the text of mac to out (3 * size - 1 chars); returns the length.
std::size_t formatMac(base::ByteView mac, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::size_t n = 0;
  for (std::size_t i = 0; i < mac.size(); ++i) {
    if (i != 0) out[n++] = ':';
    out[n++] = kDigits[mac[i] >> 4];
    out[n++] = kDigits[mac[i] & 0x0f];
  }
  return n;
}

}  // namespace

MacText::MacText(base::ByteView mac) {
  length_ = formatMac(mac.first(std::min(mac.size(), kMacBytes)), text_.data());
}

std::string macText(base::ByteView mac) {
  std::string out(mac.empty() ? 0 : mac.size() * 3 - 1, '\0');
  formatMac(mac, out.data());
  return out;
}

}  // namespace vez::net
