// What every command handler of veznet gets: the argument list, the group
// names resolved before dispatch, the program paths and the file seam.
#pragma once

#include <string>
#include <vector>

#include "config/os_parameter.hpp"
#include "config/paths.hpp"
#include "platform/posix/posix_files.hpp"

namespace vez::veznet {

struct Invocation {
  Invocation(std::vector<std::string> arguments, std::string programDir);

  std::vector<std::string> args;        // the whole list: program name, command word, rest
  std::vector<std::string> daemonArgs;  // after the command word; one empty word when none
  std::string rawGroup;                 // "-gn" as the scanner finds it
  std::string LockFileName;             // rawGroup + ".lock"
  std::string commandLineGroup;         // rawGroup, else NAT_GROUP_NAME, else default_group
  config::EnvLookup env;
  platform::PosixFiles files;
  config::ProgramPaths paths;

  const std::string& word() const { return args[1]; }
  std::string lockPath() const { return paths.UnderConfigPath(LockFileName); }
  void writeExitReason(const std::string& reason);
};

}  // namespace vez::veznet
