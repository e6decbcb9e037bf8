// The desktop program's self-update: its words ("publish", "version",
// "serverversion") and its update loop, which starts the program again from
// the new file after a swap (RestartSelf).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "apps/common/update_loop.hpp"

namespace vez::desk::app {

// This build's version (VEZ_VERSION); defined in own_version.cpp alone, so a
// test build can give it another value.
const char* deskVersion();

// "<VEZ_DESK_PROGRAM_ID>.<os>.<arch>".
std::string deskProgramName();

// With "publish", "version" or "serverversion" as the first argument: does
// that word's work and returns its exit status; none for every other start.
std::optional<int> InitSelfUpdate(int argc, char** argv);

// For the window (no word) and "serve": the update loop, which after a swap
// starts the program file again with the same arguments and ends this
// process. Null for other words and when updates are off. A process started
// that way first waits for its predecessor to end and logs the update.
std::unique_ptr<common::UpdateLoop> DoUpdatingSelf(int argc, char** argv);

// The update words and settings for --help.
std::string selfUpdateUsage();

}  // namespace vez::desk::app
