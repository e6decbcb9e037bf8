/*
 * Converts bytes to base64 text and back. Encoding turns three bytes into four characters;
 * decoding gathers six bits per character in an accumulator and writes bytes whenever four
 * characters are in. Both directions rest on the same alphabet string, from which the reverse
 * table is computed at compile time.
 */
#include "cryption/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace vez::cryption {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Real entries are 0 to 63, so this marker cannot be mistaken for one.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kTable = makeTable();

}  // namespace

std::string Base64Encode(base::ByteView data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    // Takes six bits at a time from the top: "Man" is 4D 61 6E in hexadecimal, which splits into
    // 19, 22, 5 and 46 and gives "TWFu".
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  std::size_t rest = data.size() - i;
  if (rest > 0) {
    std::uint32_t v = data[i] << 16;
    if (rest == 2) v |= data[i + 1] << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

base::Result<base::Bytes> Base64Decode(std::string_view text) {
  base::Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int count = 0;    // characters in the current quantum, padding included
  int padding = 0;  // "=" seen so far
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // A quantum needs two characters to hold even one byte, so "=" cannot be its first or
      // second.
      if (count < 2) return base::makeError(fmt::format("illegal base64 data at input byte {}", pos));
      ++padding;
    } else {
      std::uint8_t v = kTable[static_cast<unsigned char>(c)];
      if (v == kInvalid || padding > 0)
        return base::makeError(fmt::format("illegal base64 data at input byte {}", pos));
      acc = (acc << 6) | v;
    }
    if (++count < 4) continue;
    if (padding > 0) {
      // Moves the bits to where a full quantum would have them. "TQ==" gathers 19 and 16, or
      // 0x4D0; shifted by 12 that is 0x4D0000, and only the top byte 4D is written.
      acc <<= 6 * padding;
      // A quantum with padding must be the last one.
      for (std::size_t rest = pos + 1; rest < text.size(); ++rest) {
        if (text[rest] != '\r' && text[rest] != '\n') {
          return base::makeError(fmt::format("illegal base64 data at input byte {}", rest));
        }
      }
    }
    out.push_back(static_cast<std::uint8_t>(acc >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(acc >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(acc));
    acc = 0;
    count = 0;
  }
  // Text that ends inside a quantum is an error, reported at the position just past the end.
  if (count != 0) return base::makeError(fmt::format("illegal base64 data at input byte {}", text.size()));
  return out;
}

}  // namespace vez::cryption
