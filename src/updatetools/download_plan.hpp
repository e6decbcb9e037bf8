// Where the parts of a ranged download go and which bytes each asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "updatetools/download_seams.hpp"

namespace vez::updatetools {

// With part size s = length / parts, part i starts at i * (s + 1) and ends s
// bytes later; the last part ends at the end of the content. Ends are clipped
// to the last byte, so each range asks only for bytes that exist and its
// answer's Content-Range can be checked exactly. A part that would start past
// the end (contents shorter than about parts squared bytes) is left out; the
// ranges still cover every byte. parts >= 1, length >= 1.
std::vector<ByteRange> partRanges(std::uint64_t length, int parts);

// The folder of target's part files: "<target>.parts". Only the downloader's
// own files are ever put there or removed from it.
std::string getPartDir(const std::string& target);

// "<part folder>/<last element of target>-<i>".
std::string getPartFilename(const std::string& target, int i);

// The last element of a URL's path, without query or fragment; empty when none.
std::string lastUrlElement(const std::string& url);

}  // namespace vez::updatetools
