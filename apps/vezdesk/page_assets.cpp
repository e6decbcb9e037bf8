/*
 * Picks a content type from the end of a path.
 */
#include "apps/vezdesk/page_assets.hpp"

#include <array>
#include <utility>

namespace vez::desk::app {

const char* contentType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 8> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
  }};
  // The comparison is case-sensitive: "images/x.png" gives image/png, while "X.PNG" matches no
  // entry and gets the fallback.
  for (const auto& [ext, type] : kTypes) {
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace vez::desk::app
