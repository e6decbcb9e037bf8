/*
 * Names the command word as unavailable on standard error and returns 1.
 */
#include <cstdio>

#include "apps/veznet/commands.hpp"

namespace vez::veznet {

int cmdUnavailable(Invocation& inv) {
  std::fprintf(stderr, "%s: not available in this build\n", inv.word().c_str());
  return 1;
}

}  // namespace vez::veznet
