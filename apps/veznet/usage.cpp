/*
 * Builds the whole help text as one string and writes it to standard output. Coloured pieces go
 * through one painter, so the same assembly yields plain or ANSI text. Column padding is applied
 * before painting, because escape codes would otherwise count towards the width. The shared update
 * help is appended last.
 */
#include "apps/veznet/usage.hpp"

#include <unistd.h>

#include <cstdio>

#include "apps/veznet/commands.hpp"
#include "apps/veznet/update_settings.hpp"

namespace vez::veznet {

namespace {

constexpr int kOptionColumn = 34;   // seven spaces + label, padded
// 42 is the 22-character command plus the 20-character placeholder of the registercert, exportcert
// and peers rows. showini has no placeholder, so it is padded to start its description in the same
// column; the nattype row is wider.
constexpr int kShowiniColumn = 42;  // "./veznet showini" padded, after the spaces

struct Painter {
  bool colour;
  // Code "36" with "Usage:" gives ESC[36mUsage:ESC[0m. The closing reset also ends a colour set by
  // an enclosing call.
  std::string operator()(const char* code, const std::string& text) const {
    return colour ? std::string("\x1b[") + code + "m" + text + "\x1b[0m" : text;
  }
};

// Text already at the width or beyond is returned whole, never cut. The width counts bytes, so
// only ASCII labels line up.
std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

std::string usageText(bool colour) {
  const Painter paint{colour};
  const char* cyan = "36";
  const char* yellow = "93";
  const char* white = "37";
  const char* green = "92";
  std::string out =
      paint(cyan, "Usage:") + " " + paint(yellow, "sudo ./veznet start|stop|restart|status ") +
      paint(
          white,
          "-gn xxx  [-vip 192.168.100.6/24] [-tcpports \"80,801-803\"] [-udpports \"80,801-803\"] "
          "[-al 1] [-log=true/false] [-waitnetready=true/false] [-dev tun/tap] [-scanrate 1000] [-scans 4]") +
      "\n";
  const std::pair<const char*, const char*> options[] = {
      {"-gn xxx", "xxx为组网口令，组网口令相同的设备才能互相组网，进行正常IP通信"},
      {"-vip 192.168.100.6/24", "虚拟IP地址,/24为掩码位数，24=255.255.255.0"},
      {"-tcpports \"80,801-803\"", "tcp开放端口，如果为空，则无限制，默认无限制（开放所有端口）"},
      {"-udpports \"80,801-803\"", "udp开放端口，如果为空，则无限制，默认无限制（开放所有端口）"},
      {"-al x", "安全级别：x>=0, 默认值为0"},
      {"-log=true/false", "是否输出日志，默认true"},
      {"-waitnetready=true/false", "是否等待网络就绪，默认false"},
      {"-scanrate n",
       "端口扫描每秒最多发送的探测包数（所有扫描合计），默认1000，0为不扫描；环境变量NAT_SCAN_RATE"},
      {"-scans n", "同时进行的端口扫描数上限，默认4，0为不扫描；环境变量NAT_SCANS"},
      // The option's default is tun; the help must say so.
      {"-dev tun/tap", "虚拟网卡设备类型，默认tun\n"},
  };
  // "-gn xxx" makes 7 + 7 = 14 characters and gets 20 more spaces to reach column 34.
  for (const auto& [label, text] : options) {
    out += paint(white, padded(std::string(7, ' ') + label, kOptionColumn)) + paint(green, text) + "\n";
  }
  const std::string indent(7, ' ');
  const std::tuple<std::string, const char*, const char*> commands[] = {
      {"./veznet nattype ", "[-s stunservaddr(domain|ip:port)] [-v] [-vv] [-vvv]  ", "测试NAT类型\n"},
      {padded("./veznet showini", kShowiniColumn), "", "显示配置信息\n"},
      {"./veznet registercert ", "-certfile filename  ",
       "登记其他节点的证书，当本节点安全级别>0情况下，其他节点的证书需要先用此命令登记，才能与本节点通信\n"},
      {"./veznet exportcert   ", "-o filename         ", "导出本节点证书\n"},
      {"./veznet peers        ", "[-gn xxx] [--json]  ",
       "显示各对等节点的路径(LAN/direct/router)及经路由转发的原因，守护进程需以 -infoapi 运行\n"},
  };
  for (const auto& [command, placeholder, text] : commands) {
    std::string inner =
        indent + command + (*placeholder ? paint(white, placeholder) : "") + paint(green, text);
    // Yellow shows on the command alone: the nested white or green code replaces it, and their
    // resets end it.
    out += paint(yellow, inner);
  }
  return out + updateSettingsHelp();
}

int cmdHelp(Invocation&) {
  // Output sent to a file or a pipe gets no escape codes.
  std::fputs(usageText(isatty(STDOUT_FILENO) == 1).c_str(), stdout);
  return 0;
}

}  // namespace vez::veznet
