// Tables keyed by text and looked up by string_view, so a hot path can look
// up a text formatted on the stack (an address, a MAC) without building a
// std::string for it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vez::base {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

}  // namespace vez::base
