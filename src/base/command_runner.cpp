/*
 * Joins arguments with single spaces and no quoting, so argument boundaries are lost.
 */
#include "base/command_runner.hpp"

namespace vez::base {

std::string commandText(const CommandLine& argv) {
  std::string out;
  for (const auto& arg : argv) {
    if (!out.empty()) out.push_back(' ');
    out += arg;
  }
  return out;
}

}  // namespace vez::base
