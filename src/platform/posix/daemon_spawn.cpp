/*
 * Starts programs that outlive their caller, and checks, signals and names things by process id
 * and signal number. Ids that arrive as text go through parseProcessId() first, because
 * sendSignal() passes any number straight to kill().
 */
#include "platform/posix/daemon_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/posix/spawn_attributes.hpp"

extern char** environ;

namespace vez::platform {

namespace {
// Linux's ceiling for process ids (PID_MAX_LIMIT on 64-bit).
constexpr long kMaxProcessId = 4194304;
}  // namespace

base::Result<int> spawnDetached(const std::string& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  const CleanSpawnAttributes attr(POSIX_SPAWN_SETSID);

  // The array only borrows the strings' storage, so program and args must stay unchanged until the
  // spawn call returns. The first entry is the program's own name, and the null pointer ends the
  // list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, attr.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself; errno is not the place to look.
  if (rc != 0) return base::makeError("fork/exec " + program + ": " + std::strerror(rc));
  return static_cast<int>(pid);
}

base::Result<int> parseProcessId(const std::string& digits) {
  long value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check refuses trailing text such as "12x". "-5" does parse as a number and is refused
  // by the range check below, while "007" is accepted as 7.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return base::makeError("invalid process id \"" + digits + "\"");
  }
  if (value < 1 || value > kMaxProcessId) return base::makeError("invalid process id \"" + digits + "\"");
  return static_cast<int>(value);
}

base::Status sendSignal(int pid, int signal) {
  if (::kill(pid, signal) != 0) return base::makeError(std::string("kill: ") + std::strerror(errno));
  return {};
}

// Without the first test, 0 would probe the caller's own process group and succeed.
bool processAlive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

std::string signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "interrupt";
    case SIGHUP:
      return "hangup";
    case SIGTERM:
      return "terminated";
    case SIGQUIT:
      return "quit";
    case SIGKILL:
      return "killed";
    case SIGTSTP:
      return "stopped";
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace vez::platform
