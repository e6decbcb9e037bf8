// What the update words and the update loop share: the running program
// file, the publication and the version query.
#pragma once

#include <string>

#include "apps/common/update_words.hpp"
#include "apps/veznet/invocation.hpp"
#include "apps/veznet/update_settings.hpp"
#include "base/result.hpp"
#include "updatetools/program_info.hpp"

namespace vez::veznet {

// This program: P (from the first word), its name and version.
common::OwnProgram ownProgram(const Invocation& inv);

// The newest publication of this program; an error when updates are off or
// the server did not answer.
base::Result<updatetools::ProgramInfo> checkOwnProgram(const UpdateSettings& settings);

}  // namespace vez::veznet
