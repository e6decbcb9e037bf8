/*
 * Runs a real program as a child process and collects what it prints, with small file helpers for
 * the tests around it. runProgram wires two pipes to the child's output, reads both through drain
 * until they close or the deadline passes, then reaps the child. Both pipes are polled together,
 * so a child that fills one is not left blocked while the other is awaited.
 */
#include "program_dir.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vez::testing {

namespace {
// Makes one read of at most 4096 bytes. End of file and a read error both leave the string
// unchanged, which runProgram takes as the stream's end.
void drain(int fd, std::string& into) {
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) into.append(buf, static_cast<std::size_t>(n));
}
}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::map<std::string, std::string>& env, std::chrono::seconds timeout) {
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the child from holding the pipe ends themselves; the copies that adddup2
  // puts at 1 and 2 stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // An overridden name is dropped here so that it appears once, with the caller's value.
    if (!env.count(entry.substr(0, entry.find('=')))) envText.push_back(entry);
  }
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  RunResult result;
  if (rc != 0) throw std::runtime_error("spawn failed: " + argv[0]);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool outOpen = true, errOpen = true;
  while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
    // poll skips a negative descriptor, so a closed stream no longer wakes the loop.
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, 200) <= 0) continue;
    if (fds[0].revents) {
      std::size_t before = result.out.size();
      drain(outPipe[0], result.out);
      outOpen = result.out.size() != before;
    }
    if (fds[1].revents) {
      std::size_t before = result.err.size();
      drain(errPipe[0], result.err);
      errOpen = result.err.size() != before;
    }
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  // A stream still open here means the deadline passed; without the kill, waitpid could block on a
  // running child.
  if (outOpen || errOpen) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = (!outOpen && !errOpen && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

// A missing file reads as an empty string, so a caller can poll for content.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void copyExecutable(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  ::chmod(to.c_str(), 0755);
}

}  // namespace vez::testing
