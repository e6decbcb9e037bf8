// `veznet nattype [-s host:port] [-v|-vv|-vvv]`: the NAT test against each
// STUN server in turn until one yields a mapped address.
#include <cstdio>
#include <cstdlib>

#include "apps/veznet/commands.hpp"
#include "apps/veznet/stun_servers.hpp"
#include "config/flag_set.hpp"
#include "platform/posix/stun_client.hpp"
#include "stun/server_list.hpp"

namespace vez::veznet {

namespace {

void printOptions() {
  std::fputs(
      "Usage of nattype:\n"
      "  -s string\n    \tSTUN server address\n"
      "  -v\tverbose mode\n"
      "  -vv\n    \tdouble verbose mode (includes -v)\n"
      "  -vvv\n    \ttriple verbose mode (includes -v and -vv)\n",
      stderr);
}

// Prints the outcome of one server; true when it ends the command.
bool report(const stun::DiscoverResult& result) {
  // An error ends only this server's attempt; the caller's loop goes on to the next one.
  if (!result.error.empty()) {
    std::printf("%s\n", result.error.c_str());
    return false;
  }
  std::printf("-----------------------------\n");
  std::printf("路由NAT类型: %s\n", std::string(wire::String(result.type)).c_str());
  // A NAT type without a mapped address is printed but does not count as found, so the next server
  // is tried.
  if (!result.mapped) return false;
  std::printf("外网 IP类型: %s\n", result.mapped->family == stun::kFamilyV4 ? "IPV4" : "IPV6");
  std::printf("外网 IP地址: %s:%d\n", result.mapped->ip.c_str(), result.mapped->port);
  return true;
}

}  // namespace

int cmdNattype(Invocation& inv) {
  config::FlagSet flags;
  flags.addText("s", "", "STUN server address");
  flags.addSwitch("v", false, "verbose mode");
  flags.addSwitch("vv", false, "double verbose mode (includes -v)");
  flags.addSwitch("vvv", false, "triple verbose mode (includes -v and -vv)");
  const auto parsed = flags.parse(inv.daemonArgs);
  if (parsed.outcome != config::FlagSet::Outcome::kParsed) {
    if (!parsed.error.empty()) std::fprintf(stderr, "%s\n", parsed.error.c_str());
    printOptions();
    // A request for help is a success with status 0; arguments that do not parse give 2.
    return parsed.outcome == config::FlagSet::Outcome::kHelp ? 0 : 2;
  }
  const auto servers = nattypeServers(inv, flags.text("s"));
  if (servers.empty()) {
    std::fprintf(stderr, "%s: give one with -s host:port, or list them in %s\n",
                 std::string(stun::kNoServerConfigured).c_str(), stun::kStunServersEnv);
    return 1;
  }
  // The levels nest: -v sets debug alone, while -vv or -vvv sets both info and debug, so those two
  // act alike here.
  const bool info = flags.on("vv") || flags.on("vvv");
  const bool debug = info || flags.on("v");
  for (const auto& server : servers) {
    auto client = platform::NewClient(server);
    client.log = stun::TestLog{debug, info, platform::writeStunLogLine};
    std::printf("正在检测路由NAT类型，请稍候...\n");
    // Flushed so that the notice shows before Discover starts waiting on the network, even when
    // standard output is a fully buffered pipe.
    std::fflush(stdout);
    const bool found = report(client.Discover());
    std::fflush(stdout);
    // The first mapped address settles the result; the remaining servers are not contacted.
    if (found) break;
  }
  // Also reached when no server gave an address, so the status alone does not tell success.
  return 0;
}

}  // namespace vez::veznet
