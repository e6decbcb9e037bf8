/*
 * Replaces this process by a fresh start of a program file and hands the new process a note in two
 * environment variables. They are set before the spawn so that the child finds them; the child
 * takes the note, clears the variables and can then poll until the old process id is gone.
 */
#include "apps/common/restart_self.hpp"

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "base/logger.hpp"
#include "platform/posix/daemon_spawn.hpp"

namespace vez::common {

namespace {

constexpr std::chrono::seconds kRestartRetry{1};
constexpr std::chrono::milliseconds kPredecessorPoll{50};
// The new process logs the change itself: the old one's log may end with it.
constexpr const char* kFromVariable = "VEZ_UPDATED_FROM";
constexpr const char* kPredecessorVariable = "VEZ_UPDATED_PREDECESSOR";

}  // namespace

void RestartSelf(const std::string& programPath, const std::vector<std::string>& args,
                 const std::string& version, const std::function<void()>& hook) {
  ::setenv(kFromVariable, version.c_str(), 1);
  ::setenv(kPredecessorVariable, std::to_string(::getpid()).c_str(), 1);
  for (int attempt = 1; attempt <= kRestartAttempts; ++attempt) {
    if (hook) hook();
    auto pid = platform::spawnDetached(programPath, args);
    if (pid) {
      base::logItems("the updated program runs now as process", *pid, "; this process ends");
      // _Exit skips static destructors and atexit handlers, which could otherwise run while other
      // threads still work.
      std::_Exit(0);
    }
    base::logItems("cannot start the updated program:", pid.message());
    std::this_thread::sleep_for(kRestartRetry);
  }
  ::unsetenv(kFromVariable);
  ::unsetenv(kPredecessorVariable);
}

std::optional<RestartNote> takeRestartNote(const config::EnvLookup& env) {
  RestartNote note{env(kFromVariable), 0};
  // The version decides whether there is a note: a process id alone is ignored.
  if (note.fromVersion.empty()) return std::nullopt;
  // An id that does not parse leaves 0, and waitForPredecessor then returns true at once.
  if (auto pid = platform::parseProcessId(env(kPredecessorVariable))) note.predecessor = *pid;
  ::unsetenv(kFromVariable);
  ::unsetenv(kPredecessorVariable);
  return note;
}

bool waitForPredecessor(const RestartNote& note, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (note.predecessor != 0 && platform::processAlive(note.predecessor)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kPredecessorPoll);
  }
  return true;
}

}  // namespace vez::common
