/*
 * Derives a group's secrets and labels from plain text. The key path hashes text plus salt twice
 * with SHA-256; the identifier path filters the text and runs CityHash64 over the rest. The name
 * helpers feed both, settling which name counts and whether a suffix follows it.
 */
#include "config/group.hpp"

#include <absl/hash/internal/city.h>

#include "build_settings.hpp"
#include "config/os_parameter.hpp"
#include "cryption/digest.hpp"

namespace vez::config {

base::Bytes Hash256(base::ByteView data) {
  auto digest = cryption::Sha256(data);
  return base::Bytes(digest.begin(), digest.end());
}

std::string networkKey(std::string_view text) { return networkKey(text, build::kGroupSalt); }

std::string networkKey(std::string_view text, std::string_view salt) {
  std::string input(text);
  input += salt;
  base::Bytes inner = Hash256(base::asBytes(input));
  return base::toString(Hash256(inner));
}

std::uint64_t cityHash64(base::ByteView data) {
  return absl::hash_internal::CityHash64(reinterpret_cast<const char*>(data.data()), data.size());
}

std::uint64_t groupIdentifier(std::string_view fullGroup) {
  std::string printable;
  for (char c : fullGroup) {
    // Spaces, control bytes and non-ASCII bytes drop out, so "my group" and "mygroup" get the same
    // identifier.
    if (c >= '!' && c <= '~') printable.push_back(c);
  }
  return cityHash64(base::asBytes(printable));
}

std::string trimSpaces(const std::string& text) {
  auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  // For "  ab " first is 2 and the last non-space is 3, giving length 2.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string preparedGroup(const std::string& groupOption, const std::string& staticKey) {
  std::string group;
  if (!groupOption.empty()) group = trimSpaces(groupOption);
  if (!staticKey.empty()) group = trimSpaces(staticKey);
  return group.empty() ? std::string(kDefaultGroup) : group;
}

std::string fullGroup(const std::string& prepared, const std::string& workGroupSuffix) {
  // Without a suffix the prepared text comes back untouched, not trimmed again.
  if (workGroupSuffix.empty()) return prepared;
  return trimSpaces(prepared) + trimSpaces(workGroupSuffix);
}

}  // namespace vez::config
