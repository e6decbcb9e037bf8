// A child process started from an argument vector (no shell), its standard
// output and error going to files. Every wait is bounded; the child is ended by
// its own PID, with SIGKILL as the last resort, and always reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vez::testing {

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit status once ended within the limit; -1 for death by a signal.
  std::optional<int> waitExit(std::chrono::milliseconds limit);
  // SIGTERM, then waitExit.
  std::optional<int> terminate(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
};

// Runs to the end (killed after limit): exit status, or nullopt on time-out.
std::optional<int> runToEnd(const std::vector<std::string>& argv, const std::string& outFile,
                            const std::string& errFile, std::chrono::milliseconds limit);

std::string readFile(const std::string& path);

}  // namespace vez::testing
