// The command-line scanner and the checks that run before any command word is
// dispatched. Independent of the option parser: it looks at the whole
// argument list, program name and command word included.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vez::config {

// Environment lookup: the variable's value, empty when unset.
using EnvLookup = std::function<std::string(const std::string&)>;

inline constexpr const char* kDefaultGroup = "default_group";

// First argument that begins with tag (a prefix match): its value after the
// first "=" (up to the next "="), else the next argument unless that begins
// with "-", else "true". Empty when no argument begins with tag. Values are
// trimmed of "\n" at both ends.
std::string GetOsParameter(const std::vector<std::string>& args, const std::string& tag);

// True for a private IPv4 address (10/8, 172.16/12, 192.168/16) followed by
// "/" and a prefix length of 1 to 32.
bool CheckLanIPMask(const std::string& value);

// True when value looks like IPv4 (its first '.' comes before any ':'): only
// such values are checked by CheckLanIPMask before a command runs.
bool looksLikeIpv4(const std::string& value);

// The raw group option, else NAT_GROUP_NAME, else "default_group".
std::string commandLineGroup(const std::string& rawGroupOption, const EnvLookup& env);

}  // namespace vez::config
