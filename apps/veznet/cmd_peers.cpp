// `veznet peers [-gn G] [--json]`: asks the running daemon's status interface
// for its peer list. The daemon publishes the interface's port in
// "<group>.port" when it runs with -infoapi.
#include <algorithm>
#include <cstdio>
#include <string>

#include "apps/veznet/commands.hpp"
#include "platform/http/status_server.hpp"

namespace vez::veznet {

namespace {

std::string trimmed(const std::string& text) {
  auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

int cmdPeers(Invocation& inv) {
  const bool json = std::find(inv.args.begin() + 2, inv.args.end(), "--json") != inv.args.end();
  // The port file is named by the prepared group, where NAT_GROUP_NAME wins over -gn.
  const std::string fromEnv = trimmed(inv.env("NAT_GROUP_NAME"));
  const std::string group = fromEnv.empty() ? trimmed(inv.commandLineGroup) : fromEnv;
  const std::string portFile = inv.paths.UnderConfigPath(config::groupFileName(group, ".port"));
  auto text = inv.files.read(portFile);
  int port = 0;
  if (text) {
    try {
      port = std::stoi(base::toString(*text));
    } catch (...) {
      port = 0;
    }
  }
  if (port <= 0 || port > 65535) {
    std::fprintf(stderr,
                 "peers: no status interface for group %s (%s missing or unreadable); start the daemon with "
                 "-infoapi\n",
                 group.c_str(), portFile.c_str());
    return 1;
  }
  auto body = platform::loopbackGet(port, json ? "/peers.json" : "/peers");
  if (!body) {
    std::fprintf(stderr,
                 "peers: the status interface on 127.0.0.1:%d does not answer (%s); is the daemon of "
                 "group %s running?\n",
                 port, body.message().c_str(), group.c_str());
    return 1;
  }
  std::fwrite(body->data(), 1, body->size(), stdout);
  return 0;
}

}  // namespace vez::veznet
