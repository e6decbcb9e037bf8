// Canonical hex dump of a message for info logging: per 16 bytes the offset
// (8 hex digits), the bytes in hex in two groups of eight, and the printable
// characters between bars.
#pragma once

#include <string>

#include "base/bytes.hpp"

namespace vez::stun {

std::string hexDump(base::ByteView bytes);

}  // namespace vez::stun
