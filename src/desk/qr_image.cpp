// Picture to QR text: stb decodes the picture to luminance, ZXing finds the code.
#include <ZXing/ReadBarcode.h>
#include <fmt/format.h>
#include <stb_image.h>

#include <memory>

#include "base/logger.hpp"
#include "desk/qr_payload.hpp"

namespace vez::desk {

namespace {

constexpr std::uint8_t kPngMagic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint8_t kJpegMagic[] = {0xff, 0xd8, 0xff};

// The size is compared first, so data shorter than the signature is never read past its end.
template <std::size_t N>
bool startsWith(base::ByteView data, const std::uint8_t (&magic)[N]) {
  return data.size() >= N && std::equal(magic, magic + N, data.begin());
}

// The same line goes to the log and into the returned error.
base::Error failed(const char* what, const std::string& why) {
  std::string line = fmt::format("{}: {}", what, why);
  base::logItems(line);
  return base::makeError(line);
}

// The pixels must be one byte each, in rows without padding. An empty result stands for no valid
// code, and a code with empty text looks the same to the caller.
std::string readCode(const std::uint8_t* pixels, int width, int height) {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true).setTryRotate(true);
  auto result = ZXing::ReadBarcode({pixels, width, height, ZXing::ImageFormat::Lum}, hints);
  return result.isValid() ? result.text() : std::string();
}

}  // namespace

bool looksLikePngOrJpeg(base::ByteView data) {
  return startsWith(data, kPngMagic) || startsWith(data, kJpegMagic);
}

base::Result<std::string> QRImageToData(base::ByteView file) {
  if (!looksLikePngOrJpeg(file)) return failed("图像解码失败", "not a PNG or JPEG picture");
  // stb takes the length as an int, so a larger size would not survive the cast below.
  if (file.size() > static_cast<std::size_t>(INT32_MAX)) return failed("图像解码失败", "file too large");
  const auto* data = file.data();
  const int size = static_cast<int>(file.size());
  int width = 0, height = 0, channels = 0;
  // Reads just the picture's header, so the pixel limit is applied before memory for the whole
  // picture is allocated.
  if (!stbi_info_from_memory(data, size, &width, &height, &channels)) {
    return failed("图像解码失败", stbi_failure_reason() ? stbi_failure_reason() : "unreadable picture");
  }
  // Multiplied in 64 bits: 65536 x 65536 is 4294967296, which a 32-bit product would turn into 0
  // and let through.
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxQrPixels) {
    return failed("图像解码失败", fmt::format("picture of {}x{} pixels is too large", width, height));
  }
  // The final 1 asks for a single grey channel, as readCode expects, while channels still receives
  // the file's own count. The deleter frees the pixels on every return path.
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(data, size, &width, &height, &channels, 1), stbi_image_free);
  if (!pixels)
    return failed("图像解码失败", stbi_failure_reason() ? stbi_failure_reason() : "unreadable picture");
  std::string text = readCode(pixels.get(), width, height);
  if (text.empty()) {
    // Light-on-dark codes are found only once the picture is inverted.
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Inverting in place is fine because the first attempt has already finished with these pixels;
    // 0 becomes 255 and 255 becomes 0.
    for (std::size_t i = 0; i < count; ++i) pixels.get()[i] = static_cast<stbi_uc>(255 - pixels.get()[i]);
    text = readCode(pixels.get(), width, height);
  }
  if (text.empty()) return failed("二维码解码失败", "no QR code found");
  return text;
}

}  // namespace vez::desk
