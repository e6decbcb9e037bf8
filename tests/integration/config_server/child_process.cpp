/*
 * Starts a program with fork and execv, sends its output to files and polls for its end until a
 * deadline, so a child that hangs costs a test only a bounded wait. pid_ carries the state:
 * positive while a child is still to be reaped, -1 once waitExit has collected it, after which
 * waitExit and terminate return nullopt.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace vez::testing {

namespace {
constexpr std::chrono::milliseconds kPollStep{20};

void redirect(const std::string& path, int target) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    ::dup2(fd, target);
    ::close(fd);
  }
}
}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outFile,
                           const std::string& errFile) {
  // execv takes a null-terminated pointer array; building it before the fork leaves the child only
  // the redirects and the exec.
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    redirect(outFile, STDOUT_FILENO);
    redirect(errFile, STDERR_FILENO);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !terminate(std::chrono::seconds(5))) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // A reaped PID may be given to another process, so it is forgotten here and the destructor
      // signals nobody.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  return std::nullopt;
}

std::optional<int> ChildProcess::terminate(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  ::kill(pid_, SIGTERM);
  return waitExit(limit);
}

std::optional<int> runToEnd(const std::vector<std::string>& argv, const std::string& outFile,
                            const std::string& errFile, std::chrono::milliseconds limit) {
  // On time-out the destructor ends the child, which can add up to five seconds of SIGTERM grace
  // before SIGKILL.
  ChildProcess child(argv, outFile, errFile);
  return child.waitExit(limit);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vez::testing
