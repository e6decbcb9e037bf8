// The text of a parameter QR code: "ini.dat" followed by the file in Base64.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::desk {

inline constexpr std::string_view kIniDatKind = "ini.dat";

struct QrPayload {
  std::string kind;                 // "ini.dat", or "" for any other code
  base::Result<base::Bytes> bytes;  // an error unless the Base64 part decodes whole
};

QrPayload QRStringToData(std::string_view text);

// The picture decoders accept only these two, by their first bytes.
bool looksLikePngOrJpeg(base::ByteView data);

// Pictures larger than this are refused before decoding: a small file can
// declare a huge image, and decoding it would allocate width x height bytes.
inline constexpr std::uint64_t kMaxQrPixels = 40'000'000;

// Decodes one QR code from a PNG or JPEG file's bytes and gives its text.
// Failures are logged and give an error.
base::Result<std::string> QRImageToData(base::ByteView file);

}  // namespace vez::desk
