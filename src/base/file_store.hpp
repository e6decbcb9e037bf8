// File seam for the core: whole-file reads and writes with explicit modes.
// The platform writes real files; MemoryFiles (tests/support) keeps them in memory.
#pragma once

#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::base {

class FileStore {
 public:
  virtual ~FileStore() = default;
  virtual Result<Bytes> read(const std::string& path) = 0;
  // Creates or truncates; mode applies when the file is created (before umask).
  virtual Status write(const std::string& path, ByteView data, unsigned mode) = 0;
  // Like write, but readers see the old file or the new one, never a part:
  // the platform writes a temporary name and renames it over path.
  virtual Status replace(const std::string& path, ByteView data, unsigned mode) {
    return write(path, data, mode);
  }
  virtual Status remove(const std::string& path) = 0;
  virtual bool exists(const std::string& path) = 0;
  virtual bool isDirectory(const std::string& path) = 0;
  // Creates missing parents too.
  virtual Status makeDirs(const std::string& path, unsigned mode) = 0;
};

}  // namespace vez::base
