// FileAccess over the real file system: each call opens the file, works at an
// offset with pread/pwrite, and closes it again.
#pragma once

#include "desk/file_access.hpp"

namespace vez::platform {

class PosixFileAccess final : public desk::FileAccess {
 public:
  base::Result<desk::FileFacts> facts(const std::string& path) override;
  base::Result<base::Bytes> readAt(const std::string& path, std::int64_t offset,
                                   std::int64_t length) override;
  base::Status openForWrite(const std::string& path) override;
  base::Status writeAt(const std::string& path, std::int64_t offset, base::ByteView data) override;
  base::Status truncate(const std::string& path, std::int64_t size) override;
};

}  // namespace vez::platform
