/*
 * Builds file locations by text work alone, except that asking for the cache directory also
 * creates it. Paths are split at "/", reduced part by part and put together again, and joins go
 * through that same cleaning. Group names are flattened separately to serve as file names.
 */
#include "config/paths.hpp"

#include <vector>

namespace vez::config {

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    std::string part = path.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." removes the part before it; with nothing to remove it is kept in a relative path
      // and dropped at the root. So "a/../../b" becomes "../b" and "/../b" becomes "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name.empty() ? std::string() : cleanPath(name);
  if (name.empty()) return cleanPath(dir);
  // Cleaning folds doubled slashes, so a name starting with "/" still lands under dir.
  return cleanPath(dir + "/" + name);
}

base::Result<std::string> programDirOf(const std::string& executablePath) {
  auto cut = executablePath.rfind('/');
  // The backslash counts only when there is no "/" at all; the cut keeps the separator in the
  // result.
  if (cut == std::string::npos) cut = executablePath.rfind('\\');
  if (cut == std::string::npos) return base::makeError("error: Can't find \"/\" or \"\\\"");
  return executablePath.substr(0, cut + 1);
}

std::string groupFileName(const std::string& group, const std::string& suffix) {
  std::string name = group;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name + suffix;
}

std::string ProgramPaths::HashConfigPath() const {
  std::string dir = joinPath(programDir_, kCacheDirName);
  // Failure shows up when a file in it is written; nothing to add here.
  (void)files_.makeDirs(dir, kDirMode);
  return dir;
}

}  // namespace vez::config
