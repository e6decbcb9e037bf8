/*
 * Passes this build's program id and application type, and the command words for the help, to the
 * shared update code.
 */
#include "apps/veznet/update_settings.hpp"

#include "build_settings.hpp"

namespace vez::veznet {

std::string ownProgramName() { return common::programNameFor(build::kProgramId, build::kAppType); }

std::string updateSettingsHelp() {
  return common::updateSettingsHelp("./veznet publish | version | latestversion");
}

}  // namespace vez::veznet
