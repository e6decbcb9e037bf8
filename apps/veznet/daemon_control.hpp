// Control of the background copy through its lock file in the cache
// directory. The lock file is advisory: a daemon counts as running when the
// file's digits name a process that signal 0 reaches.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "apps/veznet/invocation.hpp"

namespace vez::veznet {

// Terminates the process the lock file names (SIGTERM, only for a positive
// process id), removes the lock file and the group's pulse and address files.
// Returns the lock file's digits; empty when there was no lock file.
std::string stopDaemon(Invocation& inv, const std::string& group);

// (running, process id); the id is -1 when not running. With show, prints
// the status lines.
std::pair<bool, int> statusDaemon(Invocation& inv, bool show, const std::string& group);

// Stops a stale daemon of this lock file, then starts "<argv0> daemon args..."
// detached. Returns the new process id, or -1 after printing the error.
int startDaemon(Invocation& inv, const std::vector<std::string>& args, const std::string& group);

bool exists(const std::string& path);

// Removes the files a running daemon announces itself by: the lock file and
// the group's pulse, address and port files.
void removeDaemonFiles(Invocation& inv, const std::string& group);

}  // namespace vez::veznet
