/*
 * Prints the application type and own version before asking for the newest one, so both appear
 * even if the query fails; a failure is logged and shown as software not yet published.
 */
#include <cstdio>

#include "apps/veznet/commands.hpp"
#include "apps/veznet/update_words.hpp"
#include "base/logger.hpp"
#include "build_settings.hpp"

namespace vez::veznet {

// Status 1 when the server answered, 0 when not.
int cmdVersion(Invocation& inv) {
  std::printf("Application Type: %s\n", build::kAppType);
  std::printf("Current Version: %s\n", ownVersion());
  auto newest = checkOwnProgram(updateSettings(inv.env));
  if (!newest) {
    base::logItems("CheckProgram:", newest.message());
    std::printf("软件尚未发布.\n");
    return 0;
  }
  std::printf("Newest Server Version: %s\n", newest->Version.c_str());
  return 1;
}

}  // namespace vez::veznet
