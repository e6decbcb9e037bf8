// Options of the vezserver commands: "--name value" or "--name=value", one or
// two leading dashes; "--help" (or "-h") is a switch. Unknown options and
// missing values are errors that name the option.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vez::servers {

struct OptionSpec {
  const char* name;
  const char* valueName;     // shown in help, e.g. "DIR"
  const char* defaultValue;  // nullptr: no default (optional or required)
  const char* help;
};

// Two option lists as one, for roles that share a part of their options.
template <std::size_t N, std::size_t M>
constexpr std::array<OptionSpec, N + M> joinOptions(const std::array<OptionSpec, N>& a,
                                                    const std::array<OptionSpec, M>& b) {
  std::array<OptionSpec, N + M> out{};
  std::copy(a.begin(), a.end(), out.begin());
  std::copy(b.begin(), b.end(), out.begin() + N);
  return out;
}

struct ParsedOptions {
  bool help = false;
  std::map<std::string, std::string> values;  // given values and defaults

  bool has(const std::string& name) const { return values.count(name) > 0; }
  const std::string& get(const std::string& name) const;
};

base::Result<ParsedOptions> parseOptions(const std::vector<std::string>& args,
                                         std::span<const OptionSpec> specs);

// Usage text: the command line, then one indented line per option.
std::string optionsHelp(const std::string& usage, std::span<const OptionSpec> specs);

// A port number 0..65535 from text, or an error naming the option.
base::Result<int> parsePort(const std::string& option, const std::string& text);

}  // namespace vez::servers
