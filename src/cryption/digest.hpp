// Message digests, returned as raw bytes (not hexadecimal).
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.hpp"

namespace vez::cryption {

using Digest32 = std::array<std::uint8_t, 32>;
using Digest16 = std::array<std::uint8_t, 16>;

Digest32 Sha256(base::ByteView data);
Digest32 Sm3(base::ByteView data);
Digest16 Md5(base::ByteView data);

}  // namespace vez::cryption
