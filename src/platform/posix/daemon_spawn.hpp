// Starting detached copies of a program and signalling processes by id,
// without a shell.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"

namespace vez::platform {

// Starts program (looked up on PATH when it has no "/") with args, in a new
// session, standard streams on /dev/null, environment and working directory
// inherited. Does not wait. Returns the child's process id.
base::Result<int> spawnDetached(const std::string& program, const std::vector<std::string>& args);

// Parses decimal digits as a process id; none unless 1 <= id <= the largest
// pid. (0 and negative ids would address whole process groups.)
base::Result<int> parseProcessId(const std::string& digits);

// kill(pid, signal); errors carry the system's text.
base::Status sendSignal(int pid, int signal);
// Signal 0 can be delivered: the process exists and we may signal it.
bool processAlive(int pid);

// Conventional lower-case name: "interrupt", "hangup", "terminated", ...
std::string signalName(int signal);

}  // namespace vez::platform
