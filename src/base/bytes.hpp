// Byte buffers and views used everywhere network or file bytes are handled.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vez::base {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline Bytes toBytes(std::string_view text) {
  auto view = asBytes(text);
  return Bytes(view.begin(), view.end());
}

inline std::string toString(ByteView bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Lowercase hexadecimal without separators ("%x" of a byte string).
std::string toHex(ByteView bytes);

}  // namespace vez::base
