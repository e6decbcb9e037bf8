// Stand-in until the file-transfer words land: each word says it is missing.
#include "apps/vezdesk/headless.hpp"

#include <cstdio>

namespace vez::desk::app {

int runHeadless(int argc, char** argv) {
  std::fprintf(stderr, "%s: not available in this build\n", argc > 1 ? argv[1] : "?");
  return 1;
}

std::string headlessUsage() { return {}; }

}  // namespace vez::desk::app
