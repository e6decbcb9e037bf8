/*
 * Runs a child process with stdout and stderr joined in one pipe and turns its end into a result.
 * capture spawns the child, reads the pipe until end of file or a deadline, kills the child on
 * timeout, reaps it and maps its wait status to the output or an error. run is capture with the
 * output dropped. Both block the caller meanwhile.
 */
#include "platform/posix/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/spawn_attributes.hpp"

extern char** environ;

namespace vez::platform {

base::Status ProcessRunner::run(const base::CommandLine& argv) {
  auto out = capture(argv);
  if (!out) return out.error();
  return {};
}

base::Result<std::string> ProcessRunner::capture(const base::CommandLine& argv) {
  if (argv.empty()) return base::makeError("empty command");
  int pipeFds[2];
  // Close-on-exec keeps both ends out of other children spawned meanwhile; a leaked write end
  // would hold off end of file here. The dup2 copies on 1 and 2 stay open across the exec.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return base::makeError(std::string("pipe: ") + std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const CleanSpawnAttributes attr;
  int rc = posix_spawnp(&pid, args[0], &actions, attr.get(), args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    return base::makeError(std::string("exec: \"") + argv[0] + "\": " + std::strerror(rc));
  }

  std::string output;
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  bool timedOut = false;
  for (;;) {
    // Worked out anew each round, so a child that keeps printing cannot stretch the limit.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      timedOut = n == 0;
      break;
    }
    char buf[4096];
    ssize_t got = ::read(pipeFds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Past the bound the pipe is still drained, or the child would block on a full one. The check
    // comes before the append, so output can end up to 4095 bytes over.
    if (output.size() < kMaxOutputBytes) output.append(buf, static_cast<std::size_t>(got));
  }
  ::close(pipeFds[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  if (timedOut) return base::makeError("timed out; " + output);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
  std::string why = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                      : "signal " + std::to_string(WTERMSIG(status));
  return base::makeError(output.empty() ? why : why + ": " + output);
}

}  // namespace vez::platform
