// A temporary program directory and a bounded runner for real programs.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "vez_test/temp_dir.hpp"

namespace vez::testing {

struct RunResult {
  int status = -1;  // exit status; -1 when killed or timed out
  std::string out;
  std::string err;
};

// Runs argv with the working directory cwd and the extra environment; kills
// it after timeout. Never uses a shell.
RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::map<std::string, std::string>& env = {},
                     std::chrono::seconds timeout = std::chrono::seconds(20));

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
bool fileExists(const std::string& path);
void copyExecutable(const std::string& from, const std::string& to);

}  // namespace vez::testing
