// FileStore over the real file system.
#pragma once

#include "base/file_store.hpp"

namespace vez::platform {

class PosixFiles final : public base::FileStore {
 public:
  base::Result<base::Bytes> read(const std::string& path) override;
  base::Status write(const std::string& path, base::ByteView data, unsigned mode) override;
  base::Status replace(const std::string& path, base::ByteView data, unsigned mode) override;
  base::Status remove(const std::string& path) override;
  bool exists(const std::string& path) override;
  bool isDirectory(const std::string& path) override;
  base::Status makeDirs(const std::string& path, unsigned mode) override;
};

// Whole-file reads are for small configuration and state files.
inline constexpr long long kMaxReadBytes = 64 * 1024 * 1024;

// Reads an open file to its end (at most kMaxReadBytes; a directory is an
// error). path names it in error texts.
base::Result<base::Bytes> readOpenFile(int fd, const std::string& path);
// Writes all of data to an open file.
base::Status writeOpenFile(int fd, base::ByteView data, const std::string& path);

}  // namespace vez::platform
