/*
 * Turns a text into a QR symbol, paints the symbol into a grey bitmap in memory and saves that
 * bitmap as a PNG. writeQrPng drives the steps, and the picture file is not touched until encoding
 * has succeeded. The bitmap is square and packed, so one side length serves as width, height and
 * row stride.
 */
#include "qr_png.hpp"

#include <fmt/format.h>
#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace vez::servers {

namespace {

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

// One grey byte per pixel: modules scaled up, with the quiet zone around them.
std::vector<std::uint8_t> rasterize(const QRcode& code, int& side) {
  // A symbol 21 modules wide gives (21 + 2 * 4) * 6 = 174 pixels a side.
  side = (code.width + 2 * kQrQuietModules) * kQrModulePixels;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side, 0xff);
  for (int y = 0; y < code.width; ++y) {
    for (int x = 0; x < code.width; ++x) {
      // Only the lowest bit of a libqrencode module byte is its colour, 1 for black; the higher
      // bits describe the module's role and must be masked off.
      if ((code.data[y * code.width + x] & 1) == 0) continue;
      int px = (x + kQrQuietModules) * kQrModulePixels;
      int py = (y + kQrQuietModules) * kQrModulePixels;
      for (int dy = 0; dy < kQrModulePixels; ++dy) {
        std::memset(&pixels[static_cast<std::size_t>(py + dy) * side + px], 0, kQrModulePixels);
      }
    }
  }
  return pixels;
}

}  // namespace

base::Status writeQrPng(const std::string& text, const std::string& pngPath) {
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M));
  if (!code) {
    return base::makeError(
        fmt::format("cannot make a QR code of {} characters: {}", text.size(), std::strerror(errno)));
  }
  int side = 0;
  std::vector<std::uint8_t> pixels = rasterize(*code, side);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(side);
  image.height = static_cast<png_uint_32>(side);
  image.format = PNG_FORMAT_GRAY;
  if (!png_image_write_to_file(&image, pngPath.c_str(), 0, pixels.data(), side, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return base::makeError(fmt::format("cannot write {}: {}", pngPath, message));
  }
  return {};
}

}  // namespace vez::servers
