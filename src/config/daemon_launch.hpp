// How the detached daemon gets its group name: not on its command line, which
// every local user can read (/proc/PID/cmdline, ps), but in its environment,
// which only its owner can read. The daemon then behaves exactly as if the
// group words were still among its arguments.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "config/os_parameter.hpp"

namespace vez::config {

// Carries the raw "-gn" value (what the lock and log files are named by) to a
// daemon whose command line has none.
inline constexpr const char* kGroupOptionVariable = "VEZNET_GROUP_OPTION";

struct DaemonLaunch {
  std::vector<std::string> args;                         // without any group word
  std::vector<std::pair<std::string, std::string>> env;  // set for the daemon only
};

// daemonArgs: the words after the command word; rawGroup: the scanner's "-gn"
// value of the whole command line. Every word the option parser or the
// scanner would read as the group leaves the list; the parser's value goes to
// NAT_GROUP_NAME unless that variable is already set (it wins over "-gn"
// anyway), the scanner's to kGroupOptionVariable.
DaemonLaunch groupOffCommandLine(const std::vector<std::string>& daemonArgs, const std::string& rawGroup,
                                 const EnvLookup& env);

// The daemon's raw group option: the scanner's value of its own command line
// (args: the whole list), else kGroupOptionVariable.
std::string daemonRawGroup(const std::vector<std::string>& args, const EnvLookup& env);

}  // namespace vez::config
