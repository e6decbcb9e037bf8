// CommandRunner that records every command and fails those a test names.
#pragma once

#include <set>
#include <vector>

#include "base/command_runner.hpp"

namespace vez::testing {

class RecordingRunner final : public base::CommandRunner {
 public:
  base::Status run(const base::CommandLine& argv) override {
    commands.push_back(argv);
    if (!argv.empty() && failing.count(argv[0])) return base::makeError("exit status 1");
    return {};
  }
  std::vector<base::CommandLine> commands;
  std::set<std::string> failing;  // program names that fail
};

}  // namespace vez::testing
