#include "desk/slice_read_ahead.hpp"

#include <vector>

namespace vez::desk {

base::Result<base::Bytes> SliceReadAhead::take(FileAccess& files, const FileDescriptor& offer,
                                               const SliceDescriptor& slice) {
  if (path_ != offer.FilePath) {
    held_.clear();
    path_ = offer.FilePath;
  }
  if (auto held = held_.find(slice.Index); held != held_.end()) {
    base::Bytes bytes = std::move(held->second);
    held_.erase(held);
    return bytes;
  }
  // Past the held batch: the next batch begins here. Within it: a retried
  // or refused slice, read alone so that the batch stays.
  std::size_t count = 1;
  if (held_.empty() || slice.Index > held_.rbegin()->first) {
    held_.clear();
    count = kBatch;
  }
  std::vector<const SliceDescriptor*> wanted;
  std::vector<base::Bytes> read;
  for (auto it = offer.DataInfo.find(slice.Index); it != offer.DataInfo.end() && read.size() < count; ++it) {
    auto bytes = files.readAt(offer.FilePath, it->second.Offset, it->second.Length);
    if (!bytes) {
      // The asked slice's failure is the answer; a later one is read again when asked for.
      if (read.empty()) return bytes.error();
      break;
    }
    wanted.push_back(&it->second);
    read.push_back(std::move(*bytes));
  }
  if (read.empty()) return base::makeError(kChangedText);
  auto hashes = HashSM3Each(read);
  for (std::size_t i = 0; i < read.size(); ++i) {
    const SliceDescriptor& s = *wanted[i];
    if (static_cast<std::int64_t>(read[i].size()) == s.Length && hashes[i] == s.Hash) {
      held_[s.Index] = std::move(read[i]);
    }
  }
  auto asked = held_.find(slice.Index);
  if (asked == held_.end()) return base::makeError(kChangedText);
  base::Bytes bytes = std::move(asked->second);
  held_.erase(asked);
  return bytes;
}

void SliceReadAhead::drop(const std::string& path) {
  if (path != path_) return;
  held_.clear();
  path_.clear();
}

}  // namespace vez::desk
