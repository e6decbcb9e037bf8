// veznet: control tool and node daemon in one executable. Each invocation
// does one thing, named by its first argument.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "apps/veznet/commands.hpp"
#include "apps/veznet/usage.hpp"
#include "base/logger.hpp"
#include "build_settings.hpp"
#include "config/os_parameter.hpp"
#include "config/paths.hpp"
#include "platform/posix/program_location.hpp"

namespace {

using vez::veznet::Invocation;

// Self-update words, handled before everything else.
bool isUpdateWord(const std::string& word) {
  return word == "publish" || word == "version" || word == "latestversion";
}

std::string programDirectory(const std::string& argv0) {
  auto exe = vez::platform::findExecutable(argv0);
  if (!exe) {
    vez::base::logItems(exe.message());
    return {};
  }
  auto dir = vez::config::programDirOf(*exe);
  if (!dir) {
    vez::base::logItems(dir.message());
    return {};
  }
  return *dir;
}

// A "-vip" in IPv4 form must be a private address with a prefix length,
// whatever the command.
bool vipAcceptable(Invocation& inv) {
  std::string vip = vez::config::GetOsParameter(inv.args, "-vip");
  if (vip.empty() || !vez::config::looksLikeIpv4(vip) || vez::config::CheckLanIPMask(vip)) return true;
  vez::base::logItems("IP地址：", vip, "不规范，必须是10.x.x.x/mask，172.16.x.x/mask,192.168.x.x/mask");
  inv.writeExitReason("IP地址不规范\n");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() > 1 && isUpdateWord(args[1])) {
    Invocation inv(args, {});
    const int status = vez::veznet::findCommand(inv.word())(inv);
    std::fflush(stdout);
    return status;
  }
  if (args.size() < 2) {
    if (std::string(vez::build::kAppType) == "server") {
      std::fputs(vez::veznet::usageText(isatty(STDOUT_FILENO) == 1).c_str(), stdout);
    } else {
      std::printf("parameter format error.\n");
    }
    return 0;
  }
  Invocation inv(args, programDirectory(args[0]));
  if (!vipAcceptable(inv)) return 1;
  auto handler = vez::veznet::findCommand(inv.word());
  if (handler == nullptr) {
    std::printf("invalid command: %s\n", inv.word().c_str());
    return 0;
  }
  int status = handler(inv);
  std::fflush(stdout);
  return status;
}
