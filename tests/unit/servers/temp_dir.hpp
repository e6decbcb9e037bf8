// A fresh directory under /tmp, removed with everything in it at scope end.
#pragma once

#include <string>

namespace vez::servers {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes text to path()/name, making parent directories.
  void write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

}  // namespace vez::servers
