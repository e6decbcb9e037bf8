/*
 * Asks for the newest published version and prints it; a failed query is logged and shown to the
 * user as software not yet published.
 */
#include <cstdio>

#include "apps/veznet/commands.hpp"
#include "apps/veznet/update_words.hpp"
#include "base/logger.hpp"

namespace vez::veznet {

// Status 1 when the server answered, 0 when not.
int cmdLatestversion(Invocation& inv) {
  auto newest = checkOwnProgram(updateSettings(inv.env));
  if (!newest) {
    base::logItems("CheckProgram:", newest.message());
    std::printf("软件尚未发布.\n");
    return 0;
  }
  std::printf("Version: %s\n", newest->Version.c_str());
  return 1;
}

}  // namespace vez::veznet
