// The commands of vezserver: the first word names a server role (or a tool),
// the rest are that command's options. A new role is a new file with its run
// function plus one line in the table of roles.cpp.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace vez::servers {

struct Role {
  const char* word;
  const char* summary;
  // Returns the process exit status: 0 done, 1 failed, 2 bad usage.
  int (*run)(const std::vector<std::string>& args);
};

std::span<const Role> roles();

int runConfigRole(const std::vector<std::string>& args);
int runMkini(const std::vector<std::string>& args);
int runRouterRole(const std::vector<std::string>& args);
int runAllRole(const std::vector<std::string>& args);
int runStunRole(const std::vector<std::string>& args);
int runUpdateRole(const std::vector<std::string>& args);
int runKeygen(const std::vector<std::string>& args);

}  // namespace vez::servers
