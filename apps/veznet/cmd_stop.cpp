/*
 * Stops the daemon and prints the lock file's digits, or nothing when there was none.
 */
#include <cstdio>

#include "apps/veznet/commands.hpp"
#include "apps/veznet/daemon_control.hpp"

namespace vez::veznet {

int cmdStop(Invocation& inv) {
  std::string pid = stopDaemon(inv, inv.commandLineGroup);
  std::printf("stop veznet service......%s\n", pid.c_str());
  return 0;
}

}  // namespace vez::veznet
