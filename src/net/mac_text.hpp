// The text of a hardware address: lowercase two-digit hex numbers joined by
// ":" ("0a:1b:2c:3d:4e:5f"). One formatter for the whole tree: the peer table
// is keyed by this text, so every writer must agree byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace vez::net {

inline constexpr std::size_t kMacBytes = 6;

// The text of a six-byte address on the stack, for the packet path: no
// allocation. Bytes past the sixth are not shown (a frame's address is six).
class MacText {
 public:
  explicit MacText(base::ByteView mac);
  std::string_view view() const { return {text_.data(), length_}; }
  std::string str() const { return std::string(view()); }

 private:
  std::array<char, kMacBytes * 3 - 1> text_{};
  std::size_t length_ = 0;
};

// The text of an address of any length, as peers announce it: the empty
// address gives the empty text, one byte gives "ff".
std::string macText(base::ByteView mac);

}  // namespace vez::net
