/*
 * Compares two dotted version texts by cutting one part off each per round and reducing it to its
 * significant digits, until a round differs or both texts are used up.
 */
#include "updatetools/version.hpp"

#include <algorithm>

namespace vez::updatetools {

namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The part as a digit string without leading zeros; "" stands for 0.
std::string_view numberOf(std::string_view part) {
  if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return {};
  }
  const auto first = part.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view{} : part.substr(first);
}

// Cuts the next "."-separated part off text; an exhausted text yields "".
std::string_view nextPart(std::string_view& text, bool& more) {
  if (!more) return {};
  const auto dot = text.find('.');
  std::string_view part = text.substr(0, dot);
  // The last part ends the text through the flag, not through emptiness: "1." still has an empty
  // second part to give, which counts as 0.
  if (dot == std::string_view::npos) {
    more = false;
    text = {};
  } else {
    text.remove_prefix(dot + 1);
  }
  return part;
}

}  // namespace

int compareStrVer(std::string_view a, std::string_view b) {
  a = trimmed(a);
  b = trimmed(b);
  bool moreA = true;
  bool moreB = true;
  while (moreA || moreB) {
    const std::string_view x = numberOf(nextPart(a, moreA));
    const std::string_view y = numberOf(nextPart(b, moreB));
    // Without leading zeros the longer digit string is the larger number ("10" beats "9"); at
    // equal length, text order is numeric order.
    if (x.size() != y.size()) return x.size() > y.size() ? 1 : 2;
    if (const int order = x.compare(y); order != 0) return order > 0 ? 1 : 2;
  }
  return 0;
}

}  // namespace vez::updatetools
