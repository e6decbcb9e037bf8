// What the update words and the update loop share: the running program
// file, the publication and the version query.
#pragma once

#include <string>

#include "apps/veznet/invocation.hpp"
#include "apps/veznet/update_settings.hpp"
#include "base/result.hpp"
#include "updatetools/program_info.hpp"

namespace vez::veznet {

// P: the absolute path of the running program file (from the first word).
base::Result<std::string> ownProgramPath(const Invocation& inv);

// The newest publication of this program; an error when updates are off or
// the server did not answer.
base::Result<updatetools::ProgramInfo> checkOwnProgram(const UpdateSettings& settings);

// Publishes the running program file signed with VEZ_PUBLISH_KEY, drawing its
// progress on standard output.
bool PublishSelf(const Invocation& inv, const UpdateSettings& settings);

}  // namespace vez::veznet
