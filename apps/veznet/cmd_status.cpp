/*
 * Prints whether the daemon runs; the exit status is 0 either way.
 */
#include <cstdio>

#include "apps/veznet/commands.hpp"
#include "apps/veznet/daemon_control.hpp"

namespace vez::veznet {

int cmdStatus(Invocation& inv) {
  statusDaemon(inv, true, inv.commandLineGroup);
  return 0;
}

}  // namespace vez::veznet
