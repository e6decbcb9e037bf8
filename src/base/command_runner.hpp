// Runs one system command given as an argument vector, never through a shell.
// The platform runs real processes; RecordingRunner (tests/support) records them.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"

namespace vez::base {

using CommandLine = std::vector<std::string>;

// "ip route replace 10.1.0.0/16 via 10.8.0.1": for log lines only.
std::string commandText(const CommandLine& argv);

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs to completion; the error carries the exit status and the output.
  virtual Status run(const CommandLine& argv) = 0;
};

}  // namespace vez::base
