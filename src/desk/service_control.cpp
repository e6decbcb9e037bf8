// App operations that start, stop and watch the node daemon through its
// command line, its files in the cache directory and its status interface.
#include <fmt/format.h>

#include <cctype>
#include <charconv>

#include "base/logger.hpp"
#include "config/os_parameter.hpp"
#include "cryption/base64.hpp"
#include "cryption/digest.hpp"
#include "desk/app.hpp"
#include "desk/start_output.hpp"

namespace vez::desk {

namespace {

constexpr const char* kStartPrompt = "启动安全专线连接，需要管理员权限";
constexpr const char* kStopPrompt = "关闭安全专线连接，需要管理员权限";
// Owner may write, everyone may read.
constexpr unsigned kExportMode = 0644;
// A multiple of 3, so the Base64 text is exactly 64 characters without '=' padding.
constexpr std::size_t kGuidRandomBytes = 48;
constexpr std::size_t kGuidLength = 20;
// The page asks for 60; anything far beyond that is a mistake, not a wish.
constexpr long kMaxLogLines = 100000;

// High half of each byte first: 0x4f becomes "4f". The result is twice as long as the data.
std::string hexLower(base::ByteView data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : data) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string withoutLineBreaks(std::string text) {
  std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
  return text;
}

}  // namespace

// Gives the process number as text on success, the runner's error text when the command failed,
// and an empty string when the input was refused or the output held no process number. Group and
// address are remembered before any check, so a refused start still changes them.
std::string App::StartVeznet(const std::string& group, const std::string& address,
                             const std::string& /*encryption*/, const std::string& tcpPorts,
                             const std::string& udpPorts) {
  lastGroup_.set(group);
  lastVirtualIP_.set(address);
  // The mask is checked only for an address that looksLikeIpv4 accepts; an empty one is passed on,
  // and veznet then gets an empty -vip value.
  if (!address.empty() && config::looksLikeIpv4(address) && !config::CheckLanIPMask(address)) {
    deps_.dialogs.errorBox(fmt::format("IP地址:{}不规范", address),
                           "规范IP地址如下所示：\n\n192.168.x.x/mask\n\n172.16.x.x/mask\n\n10.x.x.x/mask\n\n"
                           "上述例子中:\n0 ≤ x ≤ 255，8 ≤ mask ≤ 32");
    return {};
  }
  if (!readyToStart(group)) return {};
  base::CommandLine argv{veznetPath(),
                         "start",
                         "-gn",
                         group,
                         "-vip",
                         address,
                         "-tcpports=" + tcpPorts,
                         "-udpports=" + udpPorts,
                         "-dev",
                         "tun",
                         "-infoapi"};
  auto out = deps_.privileged.run(argv, kStartPrompt);
  if (!out) {
    base::logItems("StartVeznet:", out.message());
    // veznet ran and failed: its own words say why. A cancelled password
    // dialog has nothing to add.
    std::string why =
        out.message().starts_with(kFailedStatus) ? failureReason(withoutExitStatus(out.message())) : "";
    deps_.dialogs.errorBox("启动Vezline错误",
                           why.empty() ? "专线网络未能正常连接！" : "专线网络未能正常连接！\n\n" + why);
    return out.message();
  }
  // A command that ended without error is not yet proof of a start: the output must also carry the
  // start marker and end with this group's name.
  auto pid = startedProcessNumber(*out, group);
  if (!pid) {
    base::logItems("StartVeznet:", *out);
    std::string why = failureReason(*out);
    deps_.dialogs.errorBox("组网错误", why.empty()
                                           ? "专线网络未能建立，请确认网络通畅后再试一次。"
                                           : "专线网络未能建立：\n\n" + why +
                                                 "\n\n请按上面的原因处理后再试一次（详见“查看日志”）。");
    return {};
  }
  base::logItems(*out);
  return *pid;
}

// What a first run lacks, said before veznet is asked: without a group name
// or a parameter file it could only fail with a reason the user never sees.
bool App::readyToStart(const std::string& group) {
  // A name of only spaces and tabs is refused like an empty one, as the search gives npos for
  // both.
  if (group.find_first_not_of(" \t") == std::string::npos) {
    deps_.dialogs.errorBox(
        "尚未设置组网口令",
        "请先点击右上角的“网络配置”，填写组网口令（或点“随机生成”），点“确认”后再接入网络。\n\n"
        "要连通的电脑须使用相同的口令。");
    return false;
  }
  // One parameter file in either folder is enough; the message appears only when both lack it.
  if (!deps_.files.exists(paths_.UnderConfigPath(kIniDatName)) &&
      !deps_.files.exists(paths_.UnderCurrentPath(kIniDatName))) {
    deps_.dialogs.errorBox(
        "缺少参数文件ini.dat",
        "本机还没有专线网络的参数文件。\n\n请点击“网络配置”中的“设置参数”，选择网络管理员给您的"
        "ini.dat文件或它的二维码图片，然后再接入网络。");
    return false;
  }
  return true;
}

// Gives the command's output, or the error text behind a fixed prefix. A refused password dialog
// is an error of the runner too, so it ends in the same message box as a failed stop.
std::string App::StopVeznet(const std::string& group) {
  auto out = deps_.privileged.run({veznetPath(), "stop", "-gn", group}, kStopPrompt);
  if (out) return *out;
  base::logItems("StopVeznet:", out.message());
  deps_.dialogs.errorBox("停止Vezline错误", "专线网络还在正常运行中!");
  return "执行错误：" + out.message();
}

// The port must be the file's whole content apart from line breaks: "8080\n" gives 8080, while
// "80a" is refused because parsing stops before the end of the text.
base::Result<std::uint16_t> App::statusPort(const std::string& group) {
  auto data = deps_.files.read(cacheFile(group, ".port"));
  if (!data) return data.error();
  auto text = withoutLineBreaks(base::toString(*data));
  unsigned port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The number is parsed into a wider type so that the range can be tested before the cast: 70000
  // is refused here, where a bare cast to 16 bits would turn it into 4464.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
    return base::makeError("bad port file content: " + text);
  }
  return static_cast<std::uint16_t>(port);
}

// A missing or unreadable port file means "not running": asking some default
// port instead could reach any other local web server and read as "running".
// The page asks every 3 s: only a change of what is wrong is logged.
base::Result<HttpReply> App::askStatus(const std::string& group, const std::string& path,
                                       std::size_t maxBody) {
  auto port = statusPort(group);
  if (!port) {
    std::string problem = "status port: " + port.message();
    if (statusProblem_.get() != problem) {
      statusProblem_.set(problem);
      base::logItems(problem);
    }
    return port.error();
  }
  // The port is readable again after a problem. Clearing the stored text logs the recovery once
  // and lets the same problem be logged anew if it returns.
  if (!statusProblem_.get().empty()) {
    statusProblem_.set({});
    base::logItems("status port:", *port, "for group", group);
  }
  return deps_.http.get(*port, path, maxBody);
}

// 1 for any 2xx answer; an unreadable port file, a failed request or another status all give 0.
int App::StatusVeznet(const std::string& group) {
  auto reply = askStatus(group, "/getvirtualip");
  return reply && reply->status >= 200 && reply->status <= 299 ? 1 : 0;
}

// Decided by the start of the body alone, so text after "running", such as a line break, does no
// harm.
int App::IsPulseRunning(const std::string& group) {
  auto reply = askStatus(group, "/getpulsestatus");
  return reply && reply->body.starts_with("running") ? 1 : 0;
}

// Empty when the port file cannot be read or the request fails.
std::string App::GetVirtualIP(const std::string& group) {
  auto reply = askStatus(group, "/getvirtualip");
  return reply ? reply->body : std::string();
}

void App::ClearIP(const std::string& group) { (void)deps_.files.remove(cacheFile(group, ".ip")); }

// Gives -1 when the lock file cannot be read, 0 when it holds no usable number, otherwise the
// positive process number. An empty group stands for the last saved one, and looking that up also
// updates lastGroup_.
int App::GetpidFromLockFile(const std::string& group) {
  auto data = deps_.files.read(cacheFile(group.empty() ? GetLastGroupName() : group, ".lock"));
  if (!data) {
    base::logItems("GetpidFromLockFile err:", data.message());
    return -1;
  }
  std::string digits = base::toString(*data);
  // Drops line breaks and other text around the number: "1234\n" becomes "1234". The cast is
  // needed because isdigit is undefined for negative char values.
  std::erase_if(digits, [](char c) { return !std::isdigit(static_cast<unsigned char>(c)); });
  int pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // No digits at all, or a number too large for int, sets ec and falls through to the logged 0.
  if (ec == std::errc() && end == digits.data() + digits.size() && pid > 0) return pid;
  base::logItems(digits, "data content error");
  return 0;
}

// The line break added here is taken off again by GetLastGroupName. A failed write is not
// reported.
void App::SaveGroupName(const std::string& group) {
  (void)deps_.files.write(paths_.UnderConfigPath(config::kLastGroupFile), base::toBytes(group + "\n"),
                          config::kSharedFileMode);
}

// Reading also refreshes lastGroup_; when the file cannot be read, lastGroup_ keeps its value and
// the result is empty.
std::string App::GetLastGroupName() {
  auto data = deps_.files.read(paths_.UnderConfigPath(config::kLastGroupFile));
  if (!data) return {};
  auto name = withoutLineBreaks(base::toString(*data));
  lastGroup_.set(name);
  return name;
}

// Random bytes become Base64 text in the '-' and '_' alphabet, and the MD5 of that text, not of
// the raw bytes, supplies the result: the first 20 of its 32 hex digits, which is 80 bits.
std::string App::CreateGUID() {
  base::Bytes raw(kGuidRandomBytes);
  deps_.random.fill(raw);
  std::string text = cryption::Base64Encode(raw);
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  auto digest = cryption::Md5(base::toBytes(text));
  return hexLower(digest).substr(0, kGuidLength);
}

// The count is brought into 0..kMaxLogLines first, so -5 asks tail for 0 lines. A failed tail is
// logged and gives an empty string, the same as an empty log.
std::string App::ShowLog(const std::string& group, long lineCount) {
  if (lineCount < 0) lineCount = 0;
  if (lineCount > kMaxLogLines) lineCount = kMaxLogLines;
  base::CommandLine argv{"tail", "-n", std::to_string(lineCount),
                         paths_.UnderCurrentPath("log/" + config::groupFileName(group, ".log"))};
  auto out = deps_.runner.run(argv);
  if (out) return *out;
  base::logItems(fmt::format("execute {} error:{}", base::commandText(argv), out.message()));
  return {};
}

// The target is asked for before the certificate is read. Cancelling and a failed dialog both end
// quietly; a read error is shown in a box, a write error goes only to the log.
void App::ExportCert() {
  FileDialogRequest request;
  request.fileName = "my.cert";
  request.title = "导出本机证书";
  request.canCreateFolders = true;
  auto target = deps_.dialogs.saveFile(request);
  if (!target || target->empty()) return;
  auto cert = deps_.files.read(paths_.UnderConfigPath("my.cert"));
  if (!cert) {
    deps_.dialogs.errorBox("读取证书文件错误", cert.message());
    return;
  }
  auto written = deps_.files.write(*target, *cert, kExportMode);
  if (!written) {
    base::logItems("ExportCert:", written.message());
    return;
  }
  deps_.dialogs.infoBox("温馨提示", "导出证书成功！");
}

}  // namespace vez::desk
