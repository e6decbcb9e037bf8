/*
 * Hands the shared update code this program's identity: its name, its version and the path derived
 * from the first command word.
 */
#include "apps/veznet/update_words.hpp"

namespace vez::veznet {

common::OwnProgram ownProgram(const Invocation& inv) {
  return {common::ownProgramPath(inv.args[0]), ownProgramName(), ownVersion()};
}

base::Result<updatetools::ProgramInfo> checkOwnProgram(const UpdateSettings& settings) {
  return common::CheckProgram(settings, ownProgramName());
}

}  // namespace vez::veznet
