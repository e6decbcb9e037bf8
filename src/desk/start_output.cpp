#include "desk/start_output.hpp"

#include <cstring>

namespace vez::desk {

namespace {

std::string trimmed(const std::string& text) {
  constexpr const char* kSpace = " \t\r\n\v\f";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::optional<std::string> startedProcessNumber(const std::string& output, const std::string& group) {
  std::string text = trimmed(output);
  if (!text.ends_with(group)) return std::nullopt;
  auto start = text.find(kStartMarker);
  if (start == std::string::npos) return std::nullopt;
  start += std::strlen(kStartMarker);
  auto end = text.find(kGroupMarker, start);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(start, end - start);
}

}  // namespace vez::desk
