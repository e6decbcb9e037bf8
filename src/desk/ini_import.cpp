// App operations that put the node's parameter file in place, from the file
// itself or from a QR picture that carries it.
#include "base/logger.hpp"
#include "desk/app.hpp"
#include "desk/qr_payload.hpp"

namespace vez::desk {

namespace {

constexpr unsigned kIniDatMode = 0644;

bool isPicturePath(const std::string& path) { return path.ends_with(".png") || path.ends_with(".jpg"); }

// Exactly the names that are decoded as pictures (small letters, as above).
const FileFilter kPictures{"二维码图片 (*.png, *.jpg)", "*.png;*.jpg"};
const FileFilter kAllFiles{"所有文件", "*"};

}  // namespace

bool App::writeIniDat(base::ByteView data) {
  // Written under a temporary name and renamed, so a failed write keeps the old file.
  auto written = deps_.files.replace(paths_.UnderConfigPath(kIniDatName), data, kIniDatMode);
  if (!written) base::logItems("write ini.dat:", written.message());
  return written.ok();
}

// quiet: ScanQR reports nothing but success.
void App::importPicture(const std::string& path, bool quiet) {
  auto file = deps_.files.read(path);
  if (!file) base::logItems("打开文件失败:", file.message());
  auto text = file ? QRImageToData(*file) : base::Result<std::string>(file.error());
  if (!text) {
    if (!quiet) deps_.dialogs.infoBox("警告", "二维码扫码错误");
    return;
  }
  auto payload = QRStringToData(*text);
  if (payload.kind != kIniDatKind) {
    if (!quiet) deps_.dialogs.errorBox("警告", "未知的二维码！");
    return;
  }
  // A code whose Base64 part does not decode whole would leave a damaged
  // parameter file: refuse it and keep the old one.
  if (!payload.bytes) {
    base::logItems("二维码内容错误:", payload.bytes.message());
    if (!quiet) deps_.dialogs.infoBox("警告", "二维码扫码错误");
    return;
  }
  if (writeIniDat(*payload.bytes)) deps_.dialogs.infoBox("温馨提示", "设置程序参数成功！");
}

void App::LoadIniDat() {
  FileDialogRequest request;
  request.fileName = kIniDatName;
  request.title = "选择参数文件ini.dat或它的二维码图片";
  request.filters = {{"参数文件或二维码图片", "*.dat;*.png;*.jpg"}, kPictures, kAllFiles};
  auto path = deps_.dialogs.openFile(request);
  if (!path) {
    deps_.dialogs.errorBox("导入参数文件失败", path.message());
    return;
  }
  if (isPicturePath(*path)) {
    importPicture(*path, false);
    return;
  }
  if (path->empty()) return;
  auto data = deps_.files.read(*path);
  if (!data) {
    deps_.dialogs.errorBox("读取参数文件错误", data.message());
    return;
  }
  auto written = deps_.files.replace(paths_.UnderConfigPath(kIniDatName), *data, kIniDatMode);
  if (!written) {
    deps_.dialogs.errorBox("写入参数文件错误", written.message());
    return;
  }
  deps_.dialogs.infoBox("温馨提示", "设置程序参数成功！");
}

void App::ScanQR() {
  FileDialogRequest request;
  request.title = "二维码图片";
  request.filters = {kPictures, kAllFiles};
  auto path = deps_.dialogs.openFile(request);
  if (!path || path->empty()) return;
  importPicture(*path, true);
}

}  // namespace vez::desk
