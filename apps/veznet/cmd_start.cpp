#include <unistd.h>

#include <cstdio>

#include "apps/veznet/commands.hpp"
#include "apps/veznet/daemon_control.hpp"
#include "apps/veznet/preparation.hpp"
#include "base/logger.hpp"

namespace vez::veznet {

// Prepares once to prove the network can be joined, then starts the daemon
// under the prepared group. The desktop program reads the printed process id
// between "start veznet service......" and ",with group".
int cmdStart(Invocation& inv) {
  if (getppid() == 1) return 0;
  config::PreparedNode node = prepareNode(inv);
  if (node.stop) return node.stop->status;
  if (!node.config) {
    base::logItems("联网失败");
    return 0;
  }
  auto [running, pid] = statusDaemon(inv, false, node.OriginGroupStr);
  if (running) {
    std::printf("veznet service(%d) is running......\n", pid);
    return 0;
  }
  std::printf("start veznet service......");
  std::fflush(stdout);
  int child = startDaemon(inv, inv.daemonArgs, node.OriginGroupStr);
  std::printf("%d,with group: %s\n", child, node.OriginGroupStr.c_str());
  return 0;
}

}  // namespace vez::veznet
