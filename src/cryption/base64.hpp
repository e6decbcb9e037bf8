// The shared base64 codec: standard alphabet (RFC 4648) with "=" padding.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::cryption {

std::string Base64Encode(base::ByteView data);

// Strict decoding: length a multiple of four after removing line breaks
// ("\r", "\n"), padding only at the end, no other characters. Errors name the
// offending position.
base::Result<base::Bytes> Base64Decode(std::string_view text);

}  // namespace vez::cryption
