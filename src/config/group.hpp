// Derivations from the group name: the network key and the 64-bit group
// identifier that every message of the group carries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace vez::config {

// SHA-256 digest as 32 raw bytes.
base::Bytes Hash256(base::ByteView data);

// Hash256(Hash256(text followed by salt)): 32 raw bytes. The salt is the
// build setting shared by every node of the system.
std::string networkKey(std::string_view text);
std::string networkKey(std::string_view text, std::string_view salt);

// CityHash64 (v1.1, no seed) of the full group reduced to "!".."~"; an empty
// reduction hashes zero bytes (0x9ae16a3b2f90404f).
std::uint64_t groupIdentifier(std::string_view fullGroup);
std::uint64_t cityHash64(base::ByteView data);

// The prepared group from the "-gn" value and the static network key:
// trimmed of spaces (only ' '), the key winning, "default_group" when empty.
std::string preparedGroup(const std::string& groupOption, const std::string& staticKey);

// Prepared group followed by the work-group suffix, both trimmed of spaces.
std::string fullGroup(const std::string& prepared, const std::string& workGroupSuffix);

std::string trimSpaces(const std::string& text);

}  // namespace vez::config
