// The version prefix shared by the envelope and the peer record: the seven
// ASCII bytes "version" followed by a signed 32-bit little-endian version.
#pragma once

#include <cstdint>

#include "base/byte_reader.hpp"
#include "base/byte_writer.hpp"

namespace vez::wire {

inline constexpr std::int32_t kCurrentFormatVersion = 2;

void WriteVersion(base::ByteWriter& out, std::int32_t version);

// Consumes the prefix when the input starts with "version" and returns the
// number behind it (0 when those 4 bytes are incomplete; the incomplete rest
// is consumed). Without the prefix the version is 0 and nothing is consumed.
std::int32_t ReadVersion(base::ByteReader& in);

}  // namespace vez::wire
