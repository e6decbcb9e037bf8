// The sending side's reads of one offered file, a batch of slices at a time:
// the receiver asks for slices in order, and checking a batch's SM3 hashes
// side by side costs a fraction of checking them one by one. Only slices of
// the offer are read, and only bytes that match the offered hash are held and
// served. Owned by the file service; touched only on its loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "desk/file_access.hpp"
#include "desk/file_descriptor.hpp"

namespace vez::desk {

class SliceReadAhead {
 public:
  // Slices read and checked together: at most 4 MiB held.
  static constexpr std::size_t kBatch = 16;
  // The text of a slice whose bytes no longer match the offer.
  static constexpr const char* kChangedText = "读取文件数据错误";

  // The checked bytes of slice, one of offer's slices: held ones are handed
  // over (and forgotten); otherwise slice and the next ones of the offer are
  // read and checked. Fails with the read error, or kChangedText when the
  // file no longer holds the offered bytes.
  base::Result<base::Bytes> take(FileAccess& files, const FileDescriptor& offer,
                                 const SliceDescriptor& slice);
  // Forgets what is held for path (the transfer ended or was cancelled).
  void drop(const std::string& path);

 private:
  std::string path_;
  std::map<std::int64_t, base::Bytes> held_;
};

}  // namespace vez::desk
