/*
 * Works out, without touching network or disk, the byte ranges of a split download and the names
 * its files get.
 */
#include "updatetools/download_plan.hpp"

#include <algorithm>

namespace vez::updatetools {

std::vector<ByteRange> partRanges(std::uint64_t length, int parts) {
  std::vector<ByteRange> ranges;
  if (length == 0 || parts < 1) return ranges;
  const std::uint64_t n = static_cast<std::uint64_t>(parts);
  const std::uint64_t s = length / n;
  const std::uint64_t last = length - 1;
  for (std::uint64_t i = 0; i < n; ++i) {
    // Ten bytes in 3 parts give s = 3 and ranges 0-3, 4-7 and 8-9. Five bytes in 4 parts give s =
    // 1 and 0-1, 2-3 and 4-4; the fourth would start at 6 and is dropped.
    const std::uint64_t from = i * (s + 1);
    if (from > last) break;
    const std::uint64_t to = i + 1 == n ? last : std::min(from + s, last);
    ranges.push_back({from, to});
  }
  // Short contents can leave the tail to no part; the final part takes it.
  ranges.back().to = last;
  return ranges;
}

std::string getPartDir(const std::string& target) { return target + ".parts"; }

std::string getPartFilename(const std::string& target, int i) {
  const auto slash = target.rfind('/');
  // Part 2 of "dir/app.bin" becomes "dir/app.bin.parts/app.bin-2".
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return getPartDir(target) + "/" + base + "-" + std::to_string(i);
}

std::string lastUrlElement(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const auto scheme = path.find("://");
  if (scheme != std::string::npos) {
    // The search starts after "://", so a URL with only a host yields an empty name instead of the
    // host.
    const auto slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? std::string{} : path.substr(slash);
  }
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace vez::updatetools
