// In-memory FileStore: paths are plain keys; directories are remembered sets.
#pragma once

#include <map>
#include <set>

#include "base/file_store.hpp"

namespace vez::testing {

// Stores contents and modes in one map and directory names in a separate set, both keyed by the
// exact path text. A write succeeds whether or not its parent directory was made, and makeDirs
// records only the path it is given, not the parents.
class MemoryFiles final : public base::FileStore {
 public:
  struct Entry {
    base::Bytes data;
    unsigned mode = 0;
  };

  base::Result<base::Bytes> read(const std::string& path) override {
    auto it = files_.find(path);
    if (it == files_.end()) return base::makeError("open " + path + ": no such file or directory");
    return it->second.data;
  }
  base::Status write(const std::string& path, base::ByteView data, unsigned mode) override {
    auto& e = files_[path];
    // The mode given at creation sticks: rewriting an entry that has data or a nonzero mode
    // replaces only the bytes.
    if (e.data.empty() && e.mode == 0) e.mode = mode;
    e.data.assign(data.begin(), data.end());
    return {};
  }
  base::Status remove(const std::string& path) override {
    if (files_.erase(path) == 0) return base::makeError("remove " + path + ": no such file or directory");
    return {};
  }
  bool exists(const std::string& path) override { return files_.count(path) || dirs_.count(path); }
  bool isDirectory(const std::string& path) override { return dirs_.count(path) > 0; }
  base::Status makeDirs(const std::string& path, unsigned) override {
    dirs_.insert(path);
    return {};
  }

  // Returns an empty string for a missing path as well as for an empty file; exists() tells them
  // apart.
  std::string text(const std::string& path) const {
    auto it = files_.find(path);
    return it == files_.end() ? std::string() : base::toString(it->second.data);
  }
  const std::map<std::string, Entry>& files() const { return files_; }

 private:
  std::map<std::string, Entry> files_;
  std::set<std::string> dirs_;
};

}  // namespace vez::testing
