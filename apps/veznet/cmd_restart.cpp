#include <cstdio>

#include "apps/veznet/commands.hpp"
#include "apps/veznet/daemon_control.hpp"

namespace vez::veznet {

// No parent check, no preparation and no running check: whatever the lock
// file names is stopped and a new daemon started.
int cmdRestart(Invocation& inv) {
  stopDaemon(inv, inv.commandLineGroup);
  std::printf("restart veznet service......");
  std::fflush(stdout);
  int pid = startDaemon(inv, inv.daemonArgs, inv.commandLineGroup);
  std::printf("%d\n", pid);
  return 0;
}

}  // namespace vez::veznet
