// Writes a text as a QR Code picture (black on white PNG, 8-bit grey).
#pragma once

#include <string>

#include "base/result.hpp"

namespace vez::servers {

inline constexpr int kQrModulePixels = 6;  // pixels per module side
inline constexpr int kQrQuietModules = 4;  // white border, in modules

base::Status writeQrPng(const std::string& text, const std::string& pngPath);

}  // namespace vez::servers
