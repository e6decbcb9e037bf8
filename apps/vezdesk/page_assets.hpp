// The page and its pictures, compiled into the program: the window never
// reads its page from disk.
#pragma once

#include <cstddef>
#include <map>
#include <string_view>

namespace vez::desk::app {

struct EmbeddedFile {
  const unsigned char* data;
  std::size_t size;
};

// Keyed by the path below the page folder, e.g. "index.html", "assets/images/x.png".
const std::map<std::string_view, EmbeddedFile>& embeddedFiles();

// Content type by file extension; "application/octet-stream" when unknown.
const char* contentType(std::string_view path);

}  // namespace vez::desk::app
