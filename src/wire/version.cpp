#include "wire/version.hpp"

#include <string_view>

namespace vez::wire {

namespace {
constexpr std::string_view kVersionMagic = "version";
}

void WriteVersion(base::ByteWriter& out, std::int32_t version) {
  out.text(kVersionMagic);
  out.i32le(version);
}

std::int32_t ReadVersion(base::ByteReader& in) {
  if (!in.consumePrefix(base::asBytes(kVersionMagic))) return 0;
  auto version = in.i32le();
  if (!version) {
    // A cut version word is used up like any short read, so the next field
    // does not start inside it.
    (void)in.skip(in.remaining());
    return 0;
  }
  return *version;
}

}  // namespace vez::wire
