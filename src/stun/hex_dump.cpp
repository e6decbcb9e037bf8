/*
 * Renders bytes as text rows of sixteen; empty input gives an empty string.
 */
#include "stun/hex_dump.hpp"

#include <fmt/format.h>

namespace vez::stun {

std::string hexDump(base::ByteView bytes) {
  std::string out;
  for (std::size_t row = 0; row < bytes.size(); row += 16) {
    const std::size_t n = std::min<std::size_t>(16, bytes.size() - row);
    out += fmt::format("{:08x}  ", row);
    for (std::size_t i = 0; i < 16; ++i) {
      // A short last row is filled up with blanks so the character column stays aligned: 3 bytes
      // leave 13 blank cells.
      out += i < n ? fmt::format("{:02x} ", bytes[row + i]) : std::string("   ");
      if (i == 7) out += ' ';
    }
    out += " |";
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = bytes[row + i];
      out += (c >= 0x20 && c <= 0x7e) ? static_cast<char>(c) : '.';
    }
    out += "|\n";
  }
  return out;
}

}  // namespace vez::stun
