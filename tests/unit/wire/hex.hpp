// Expected byte strings written by hand in tests: hex digits, spaces ignored.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace vez::testing {

inline base::Bytes hex(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits.push_back(c);
  }
  base::Bytes out;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace vez::testing
