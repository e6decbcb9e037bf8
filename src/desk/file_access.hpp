// File seam of the transfer: reads and writes at an offset, so slices move
// without loading whole files. The platform opens the file for each call,
// so readAt may run on several threads at once (describing a file does).
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::desk {

struct FileFacts {
  bool regular = false;
  std::int64_t size = 0;
};

class FileAccess {
 public:
  virtual ~FileAccess() = default;
  virtual base::Result<FileFacts> facts(const std::string& path) = 0;
  // Up to length bytes at offset (fewer at the end of the file). Fails on
  // anything but a regular file, checked on the opened file itself.
  virtual base::Result<base::Bytes> readAt(const std::string& path, std::int64_t offset,
                                           std::int64_t length) = 0;
  // Creates the file with mode 0644 when missing. Never follows a symbolic
  // link at path: a planted link must not redirect a received file.
  virtual base::Status openForWrite(const std::string& path) = 0;
  virtual base::Status writeAt(const std::string& path, std::int64_t offset, base::ByteView data) = 0;
  virtual base::Status truncate(const std::string& path, std::int64_t size) = 0;
};

}  // namespace vez::desk
