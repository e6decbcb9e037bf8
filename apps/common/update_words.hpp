// What the update words of both programs share: the version query and the
// publication of the running program file.
#pragma once

#include <string>

#include "apps/common/update_settings.hpp"
#include "base/result.hpp"
#include "updatetools/program_info.hpp"

namespace vez::common {

// This program as the update server knows it.
struct OwnProgram {
  base::Result<std::string> path;  // P: absolute path of the running program file
  std::string name;                // its name on the server
  std::string version;
};

// P, from the first command-line word.
base::Result<std::string> ownProgramPath(const std::string& argv0);

// The newest publication of programName; an error when updates are off or
// the server did not answer.
base::Result<updatetools::ProgramInfo> CheckProgram(const UpdateSettings& settings,
                                                    const std::string& programName);

// Publishes the running program file signed with VEZ_PUBLISH_KEY, drawing its
// progress on standard output and ending with "发布应用程序...(100%)".
bool PublishSelf(const OwnProgram& program, const UpdateSettings& settings);

}  // namespace vez::common
