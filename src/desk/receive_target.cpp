/*
 * Picks the path a received file is written to, by trying names in turn until one is unused or
 * already holds slices of the same offer. Existing content is compared with the offer's slice
 * hashes in batches, so a partly received file is found again and continued.
 */
#include "desk/receive_target.hpp"

#include <algorithm>
#include <vector>

namespace vez::desk {

namespace {

// Slices read and hashed together, as a resumed download does.
constexpr std::size_t kBatch = 16;

bool allZero(const base::Bytes& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::string numberedName(const std::string& name, int n) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

bool holdsPartOf(FileAccess& files, const std::string& path, const FileDescriptor& offer) {
  auto facts = files.facts(path);
  if (!facts || !facts->regular || facts->size > offer.FileSize) return false;
  std::vector<const SliceDescriptor*> written;
  std::vector<base::Bytes> bytes;
  auto check = [&] {
    auto hashes = HashSM3Each(bytes);
    bool same = std::equal(hashes.begin(), hashes.end(), written.begin(),
                           [](const std::string& hash, const SliceDescriptor* s) { return hash == s->Hash; });
    written.clear();
    bytes.clear();
    return same;
  };
  for (const auto& [index, slice] : offer.DataInfo) {
    if (slice.Offset >= facts->size) break;
    auto got = files.readAt(path, slice.Offset, slice.Length);
    if (!got) return false;
    if (allZero(*got)) continue;  // not received yet
    // A slice cut short by the file's end is filled up with zeros, so it matches only if the
    // offer's missing bytes are zeros too.
    got->resize(static_cast<std::size_t>(slice.Length), 0);
    written.push_back(&slice);
    bytes.push_back(std::move(*got));
    if (bytes.size() == kBatch && !check()) return false;
  }
  // Checks the last, partly filled batch. With nothing collected it is true, so an empty or
  // all-zero file counts as part of the offer.
  return check();
}

base::Result<std::string> receiveTarget(FileAccess& files, const std::string& dir,
                                        const FileDescriptor& offer) {
  for (int n = 1; n <= kMaxReceiveNames; ++n) {
    // n == 1 is the offered name itself and n == 2 gives "a (1).txt", so the highest number tried
    // is kMaxReceiveNames - 1.
    const std::string path = dir + "/" + (n == 1 ? offer.FileName : numberedName(offer.FileName, n - 1));
    if (!files.facts(path) || holdsPartOf(files, path, offer)) return path;
  }
  return base::makeError("no free name for " + offer.FileName + " in " + dir);
}

}  // namespace vez::desk
