// Starting the updated program file in place of this process, and what the
// started process learns about it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/os_parameter.hpp"

namespace vez::common {

// Starts programPath with args, detached (new session, null standard
// streams), and ends this process with status 0 once a start succeeds. hook,
// when given, runs before each start. Tries kRestartAttempts times, a second
// apart; returns only when every start failed (this process still runs the
// previous program).
void RestartSelf(const std::string& programPath, const std::vector<std::string>& args,
                 const std::string& version, const std::function<void()>& hook);

inline constexpr int kRestartAttempts = 5;

// Left by RestartSelf for the process it starts.
struct RestartNote {
  std::string fromVersion;  // the version that was replaced
  int predecessor = 0;      // process id of the process that started this one
};

// The note of the process that started this one, removed from the
// environment so that it is not handed on; none for an ordinary start.
std::optional<RestartNote> takeRestartNote(const config::EnvLookup& env);

// Waits (at most limit) until the predecessor has ended, so that what it held
// (a listening port) is free; false when it still runs.
bool waitForPredecessor(const RestartNote& note, std::chrono::milliseconds limit);

}  // namespace vez::common
