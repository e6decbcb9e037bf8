/*
 * Checks how a parameter file gets from a QR code or a plain file into the cache as ini.dat. The
 * first tests take the two conversions alone: QRImageToData turns picture bytes into text, and
 * QRStringToData splits that text into a kind and its Base64 payload. The later ones run
 * LoadIniDat and ScanQR on a DeskFixture, where the fake dialog's answer picks the file, the file
 * store holds it, and the result is read from the message boxes and the cached ini.dat. The two
 * entry points differ in how they treat failures: LoadIniDat shows them and ScanQR stays silent.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>

#include "cryption/base64.hpp"
#include "desk/qr_payload.hpp"
#include "vez_test/desk_app_fakes.hpp"

namespace vez::desk {
namespace {

using testing::Box;
using testing::DeskFixture;

const std::string kIniPath = std::string(DeskFixture::kCache) + "ini.dat";
const Box kDone{"info", "温馨提示", "设置程序参数成功！"};
// Shared by a missing picture, a picture without a code and a payload that is not whole Base64.
// kForeign is for a code that was read but is not of the ini.dat kind.
const Box kUnreadable{"info", "警告", "二维码扫码错误"};
const Box kForeign{"error", "警告", "未知的二维码！"};

// A file that cannot be opened gives empty bytes and no error, so a wrong name shows up as a
// failed check in the calling test.
base::Bytes fixture(const std::string& name) {
  std::ifstream in(std::string(VEZ_DESK_DATA) + "/" + name, std::ios::binary);
  return base::Bytes(std::istreambuf_iterator<char>(in), {});
}

// A PNG whose header declares width x height pixels and holds no picture data.
base::Bytes pngHeader(std::uint32_t width, std::uint32_t height) {
  // The PNG signature, then the big-endian length 13 of the header chunk. That length counts the
  // data alone: 4 + 4 bytes of size and 5 of format.
  base::Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
  // Built apart from out because the checksum covers the chunk's type and data but not its length.
  base::Bytes chunk{'I', 'H', 'D', 'R'};
  for (auto v : {width, height}) {
    // Most significant byte first: 10000 is 0x2710 and becomes 00 00 27 10.
    for (int s = 24; s >= 0; s -= 8) chunk.push_back(static_cast<std::uint8_t>(v >> s));
  }
  chunk.insert(chunk.end(), {8, 0, 0, 0, 0});  // 8-bit greyscale
  auto crc = static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size())));
  out.insert(out.end(), chunk.begin(), chunk.end());
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(crc >> s));
  return out;
}

TEST(QrPayload, KindAndWholeBase64) {
  // No separator stands between the two parts: the first seven characters are the kind, and
  // aGVsbG8= is the payload.
  auto ini = QRStringToData("ini.dataGVsbG8=");
  EXPECT_EQ(ini.kind, "ini.dat");
  ASSERT_TRUE(ini.bytes.ok());
  EXPECT_EQ(base::toString(*ini.bytes), "hello");

  auto foreign = QRStringToData("aGVsbG8=");
  EXPECT_EQ(foreign.kind, "");

  // In order: the padding is missing, a character lies outside the alphabet, and more data follows
  // the padding.
  for (const char* broken : {"ini.dataGVsbG8", "ini.dataGVs!bG8=", "ini.dataGVsbG8=aGVs"}) {
    EXPECT_FALSE(QRStringToData(broken).bytes.ok()) << broken;
  }
}

TEST(QrImage, ReadsPngAndJpegAndRefusesOthers) {
  const base::Bytes ini = fixture("ini.dat");
  for (const char* picture : {"ini_qr.png", "ini_qr.jpg", "inverted_qr.png"}) {
    auto text = QRImageToData(fixture(picture));
    ASSERT_TRUE(text.ok()) << picture << ": " << text.message();
    EXPECT_EQ(*text, "ini.dat" + cryption::Base64Encode(ini)) << picture;
  }
  EXPECT_FALSE(QRImageToData(fixture("blank.png")).ok()) << "a picture without a code";
  EXPECT_FALSE(QRImageToData(base::toBytes("GIF89a....")).ok()) << "not PNG or JPEG";
  EXPECT_FALSE(QRImageToData({}).ok());
  // 100 million pixels by the header, with no picture data behind it. The message must therefore
  // come from the declared size, before any pixels are decoded.
  auto huge = QRImageToData(pngHeader(10000, 10000));
  ASSERT_FALSE(huge.ok());
  EXPECT_NE(huge.message().find("too large"), std::string::npos) << huge.message();
}

// fileName is the fixture stored under the chosen path; when it is empty nothing is stored there.
// replaced tells whether the cached "OLD" gives way to the import.
struct ImportCase {
  const char* name;
  std::string chosen;  // dialog answer
  std::string fileName;
  std::vector<Box> boxes;
  bool replaced;
};

TEST(LoadIniDat, ImportsFromPictureOrFile) {
  const base::Bytes ini = fixture("ini.dat");
  // The ending of the chosen name decides how the file is read, and case counts: CODE.PNG is not
  // decoded, so the picture's own bytes end up as ini.dat.
  const ImportCase cases[] = {
      {"PNG code", "/tmp/code.png", "ini_qr.png", {kDone}, true},
      {"JPEG code", "/tmp/code.jpg", "ini_qr.jpg", {kDone}, true},
      {"foreign code", "/tmp/code.png", "foreign_qr.png", {kForeign}, false},
      {"payload not whole Base64", "/tmp/code.png", "bad_base64_qr.png", {kUnreadable}, false},
      {"picture without code", "/tmp/code.png", "blank.png", {kUnreadable}, false},
      {"missing picture", "/tmp/none.png", "", {kUnreadable}, false},
      {"plain parameter file", "/tmp/ini.dat", "ini.dat", {kDone}, true},
      {"capital PNG is taken as the file itself", "/tmp/CODE.PNG", "ini_qr.png", {kDone}, true},
      {"cancelled", "", "", {}, false},
  };
  for (const auto& c : cases) {
    DeskFixture f;
    f.putCache("ini.dat", "OLD");
    if (!c.fileName.empty()) (void)f.files.write(c.chosen, fixture(c.fileName), 0644);
    f.dialogs.chosen = c.chosen;
    f.app.LoadIniDat();
    EXPECT_EQ(f.dialogs.boxes, c.boxes) << c.name;
    // After a refused import the old parameters must still be there, so "OLD" is compared too and
    // not just the boxes.
    std::string expected = !c.replaced                      ? "OLD"
                           : c.chosen.ends_with("CODE.PNG") ? base::toString(fixture("ini_qr.png"))
                                                            : base::toString(ini);
    EXPECT_EQ(f.files.text(kIniPath), expected) << c.name;
  }
}

TEST(LoadIniDat, DialogAndReadFailuresAreShown) {
  DeskFixture dialogFailed;
  dialogFailed.dialogs.chosen = base::makeError("no display");
  dialogFailed.app.LoadIniDat();
  EXPECT_EQ(dialogFailed.dialogs.boxes, (std::vector<Box>{{"error", "导入参数文件失败", "no display"}}));

  DeskFixture unreadable;
  // The name does not end like a picture, so the plain file path is taken and the box has its own
  // title instead of the QR wording.
  unreadable.dialogs.chosen = std::string("/tmp/missing.dat");
  unreadable.app.LoadIniDat();
  ASSERT_EQ(unreadable.dialogs.boxes.size(), 1u);
  EXPECT_EQ(unreadable.dialogs.boxes[0].title, "读取参数文件错误");
  EXPECT_EQ(unreadable.dialogs.requests.at(0).fileName, "ini.dat");
}

TEST(LoadIniDat, TheDialogSaysWhatToChooseAndFiltersThePictures) {
  DeskFixture f;
  // No answer is set for the dialog. Both calls still record their request, which is all this test
  // looks at.
  f.app.LoadIniDat();
  f.app.ScanQR();
  ASSERT_EQ(f.dialogs.requests.size(), 2u);
  for (const auto& request : f.dialogs.requests) {
    EXPECT_FALSE(request.title.empty());
    ASSERT_FALSE(request.filters.empty());
    bool pictures = false;
    for (const auto& filter : request.filters) pictures = pictures || filter.pattern == "*.png;*.jpg";
    EXPECT_TRUE(pictures) << request.title << ": the names that are read as QR pictures";
    EXPECT_EQ(request.filters.back().pattern, "*") << "and everything else";
  }
}

// Unlike LoadIniDat, a failed scan shows no box; in both cases the old ini.dat stays. The chosen
// name has no ending, so ScanQR reads it as a picture whatever it is called.
TEST(ScanQR, ReportsOnlySuccess) {
  const std::pair<const char*, bool> cases[] = {
      {"ini_qr.png", true}, {"foreign_qr.png", false}, {"bad_base64_qr.png", false}, {"blank.png", false}};
  for (const auto& [picture, imported] : cases) {
    DeskFixture f;
    f.putCache("ini.dat", "OLD");
    (void)f.files.write("/tmp/any", fixture(picture), 0644);
    f.dialogs.chosen = std::string("/tmp/any");
    f.app.ScanQR();
    EXPECT_EQ(f.dialogs.requests.at(0).title, "二维码图片");
    EXPECT_EQ(f.dialogs.boxes, imported ? std::vector<Box>{kDone} : std::vector<Box>{}) << picture;
    EXPECT_EQ(f.files.text(kIniPath), imported ? base::toString(fixture("ini.dat")) : "OLD") << picture;
  }
}

}  // namespace
}  // namespace vez::desk
