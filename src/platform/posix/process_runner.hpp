// Runs a command as an argument vector (posix_spawnp, no shell), collects its
// combined output (bounded) and waits for it, killing it after a time limit.
#pragma once

#include <chrono>

#include "base/command_runner.hpp"

namespace vez::platform {

class ProcessRunner final : public base::CommandRunner {
 public:
  static constexpr std::chrono::seconds kDefaultTimeout{30};
  static constexpr std::size_t kMaxOutputBytes = 64 * 1024;

  explicit ProcessRunner(std::chrono::milliseconds timeout = kDefaultTimeout) : timeout_(timeout) {}
  base::Status run(const base::CommandLine& argv) override;
  // Like run, and gives the combined output (trailing line breaks removed) on success.
  base::Result<std::string> capture(const base::CommandLine& argv);

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace vez::platform
