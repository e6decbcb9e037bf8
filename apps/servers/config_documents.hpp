// The YAML documents of the configuration server, one file per request path
// below one directory. Request paths come from the network: only relative paths
// without ".." that resolve (links followed) to a regular file inside the
// directory are served.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "rpc/config_handler.hpp"

namespace vez::servers {

inline constexpr std::size_t kMaxRequestPathBytes = 1024;
inline constexpr std::size_t kMaxDocumentBytes = 4 * 1024 * 1024;

// The lexical rule: non-empty, relative, no "..", no NUL, at most kMaxRequestPathBytes.
bool isSafeRequestPath(std::string_view path);

class ConfigDocuments {
 public:
  // The directory must exist; it is resolved to its real path once.
  static base::Result<ConfigDocuments> open(const std::string& dir);

  // The document, or INVALID_ARGUMENT (bad path, link leading outside) or
  // NOT_FOUND (no such regular file) with a message for the node's operator.
  rpc::Reply<base::Bytes> read(const std::string& requestPath) const;

  const std::string& root() const { return root_; }

 private:
  explicit ConfigDocuments(std::string root) : root_(std::move(root)) {}
  std::string root_;
};

}  // namespace vez::servers
