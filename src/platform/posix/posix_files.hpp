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
  // Unlike read, write and the others, this and isDirectory return a bare bool, so neither can
  // report an error: a caller sees only yes or no and gets no reason with it.
  bool exists(const std::string& path) override;
  bool isDirectory(const std::string& path) override;
  base::Status makeDirs(const std::string& path, unsigned mode) override;
};

}  // namespace vez::platform
