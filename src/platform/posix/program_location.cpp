/*
 * Turns a program name into an absolute path much as a shell finds commands: a name without a
 * slash is tried in the PATH directories in order, and a relative result is joined to the working
 * directory. The joined path is not normalised, and a name that holds a slash is not checked for
 * existence.
 */
#include "platform/posix/program_location.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vez::platform {

namespace {
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

base::Result<std::string> searchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  std::size_t pos = 0;
  // The <= lets a last empty entry count: "a:" gives "a" and then an empty one, tried as ".". An
  // unset PATH gives one empty entry, so only the working directory is tried.
  while (pos <= dirs.size()) {
    std::size_t next = dirs.find(':', pos);
    if (next == std::string::npos) next = dirs.size();
    std::string dir = dirs.substr(pos, next - pos);
    pos = next + 1;
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return base::makeError("exec: \"" + name + "\": executable file not found in $PATH");
}
}  // namespace

base::Result<std::string> findExecutable(const std::string& argv0) {
  if (argv0.empty()) return base::makeError("exec: no program name");
  std::string found = argv0;
  if (argv0.find('/') == std::string::npos) {
    auto onPath = searchPath(argv0);
    if (!onPath) return onPath.error();
    found = *onPath;
  }
  if (found[0] == '/') return found;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr)
    return base::makeError(std::string("getwd: ") + std::strerror(errno));
  return std::string(cwd) + "/" + found;
}

std::string environmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

}  // namespace vez::platform
