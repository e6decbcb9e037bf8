/*
 * Writes a QR picture from an enciphered settings file and reads it back with an independent
 * decoder, so the payload must survive the whole trip through a PNG.
 */
#include "qr_png.hpp"

#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include "cryption/base64.hpp"
#include "inifile/ini_codec.hpp"
#include "mkini.hpp"
#include "vez_test/temp_dir.hpp"

namespace vez::servers {
namespace {

using testing::TempDir;

std::string decodeQr(const std::string& png) {
  int w = 0;
  int h = 0;
  int n = 0;
  // The last argument asks for one grey byte per pixel, which is the layout Lum describes below.
  unsigned char* pixels = stbi_load(png.c_str(), &w, &h, &n, 1);
  if (!pixels) return "";
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  auto result = ZXing::ReadBarcode({pixels, w, h, ZXing::ImageFormat::Lum}, hints);
  // The image view only points at the pixels, so they must outlive ReadBarcode.
  stbi_image_free(pixels);
  return result.isValid() ? result.text() : "";
}

TEST(QrPicture, DecodesToIniDatFollowedByTheFileInBase64) {
  TempDir dir;
  auto file = *inifile::encipherIni(config::IniInfo{"config.example.org", 6801, "office/node7"});
  std::string payload = iniQrPayload(file);
  ASSERT_EQ(payload.rfind("ini.dat", 0), 0u);
  ASSERT_TRUE(writeQrPng(payload, dir.file("qr.png")));
  std::string text = decodeQr(dir.file("qr.png"));
  ASSERT_EQ(text, payload);
  // 7 is the length of the "ini.dat" prefix.
  EXPECT_EQ(*cryption::Base64Decode(text.substr(7)), file);
}

TEST(QrPicture, UnwritablePathIsAnError) { EXPECT_FALSE(writeQrPng("ini.dat", "/nonexistent/dir/qr.png")); }

}  // namespace
}  // namespace vez::servers
