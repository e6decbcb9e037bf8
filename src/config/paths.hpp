// Where the node's files live: the program directory (that of the running
// executable) and the cache directory ".veznet-cache" inside it. Names are
// joined with lexical path cleaning, so a leading "./" vanishes.
#pragma once

#include <string>

#include "base/file_store.hpp"
#include "base/result.hpp"

namespace vez::config {

inline constexpr const char* kCacheDirName = ".veznet-cache";
inline constexpr const char* kLastGroupFile = "lastgroup.name";
inline constexpr const char* kExitReasonFile = "exitreason.txt";
inline constexpr const char* kCrashFile = "handle_err.txt";
inline constexpr const char* kIdentityFile = "identity.yaml";
inline constexpr unsigned kDirMode = 0777;
inline constexpr unsigned kSharedFileMode = 0666;

// Lexical cleaning: collapses "//", removes "." and resolves ".." where it can.
std::string cleanPath(const std::string& path);
// cleanPath(dir + "/" + name); just cleanPath(name) when dir is empty.
std::string joinPath(const std::string& dir, const std::string& name);

// The executable's absolute path cut just after its last "/" (or last "\"
// where it has no "/"); error "error: Can't find "/" or "\"" otherwise.
base::Result<std::string> programDirOf(const std::string& executablePath);

// A group text made fit to be one file name: "/" becomes "_", so a group
// (which may come from a desktop user) can never name a file outside the
// directory it is meant for.
std::string groupFileName(const std::string& group, const std::string& suffix);

class ProgramPaths {
 public:
  // files must outlive this object. An empty programDir keeps names relative
  // to the working directory.
  ProgramPaths(base::FileStore& files, std::string programDir)
      : files_(files), programDir_(std::move(programDir)) {}

  const std::string& programDir() const { return programDir_; }
  std::string UnderCurrentPath(const std::string& name) const { return joinPath(programDir_, name); }
  // Creates the directory (with parents, mode 0777) on every call, as the
  // desktop program may have removed it meanwhile.
  std::string HashConfigPath() const;
  std::string UnderConfigPath(const std::string& name) const { return joinPath(HashConfigPath(), name); }

 private:
  base::FileStore& files_;
  std::string programDir_;
};

}  // namespace vez::config
