/*
 * Reads configuration documents from below one root directory. open() checks the directory and
 * keeps its real path. read() applies the lexical check, resolves links, compares the result with
 * the root and only then opens the file. That order matters, because the comparison means
 * something only when both paths are fully resolved.
 */
#include "config_documents.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vez::servers {

namespace {

using rpc::FailureCode;
using Reply = rpc::Reply<base::Bytes>;

// Closes the descriptor when the read is done, on every path.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// realpath() allocates its result with malloc when given no buffer, so it must go back through
// free, not delete.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// realpath(3) with the result owned; empty with errno set on failure.
std::string realPath(const std::string& path) {
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  return resolved ? std::string(resolved.get()) : std::string();
}

Reply readRegularFile(const std::string& path, const std::string& requestPath) {
  // The caller passes a resolved path, so O_NOFOLLOW refuses a last component that has become a
  // link since then.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return Reply::fail(FailureCode::kNotFound, fmt::format("no configuration document \"{}\"", requestPath));
  FdCloser closer{fd};
  struct stat st {};
  // Asking the descriptor rather than the path ties the type and size to the very file that is
  // read below.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return Reply::fail(FailureCode::kNotFound, fmt::format("no configuration document \"{}\"", requestPath));
  }
  // The limit is 4,194,304 bytes; a file of exactly that size is still served.
  if (static_cast<std::size_t>(st.st_size) > kMaxDocumentBytes) {
    return Reply::fail(
        FailureCode::kInternal,
        fmt::format("configuration document \"{}\" is larger than {} bytes", requestPath, kMaxDocumentBytes));
  }
  Reply reply;
  reply.value.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < reply.value.size()) {
    // read() may return fewer bytes than asked, so each round continues at done. A call
    // interrupted by a signal is simply repeated.
    ssize_t n = ::read(fd, reply.value.data() + done, reply.value.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // shrank while reading: serve what is there
    done += static_cast<std::size_t>(n);
  }
  // Cuts the zero bytes left by the first resize when fewer bytes arrived than the file size
  // promised.
  reply.value.resize(done);
  return reply;
}

}  // namespace

bool isSafeRequestPath(std::string_view path) {
  if (path.empty() || path.size() > kMaxRequestPathBytes || path.front() == '/') return false;
  // c_str() ends at a NUL, so the system would open a shorter path than the one checked here.
  if (path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  // Only whole parts are compared: "a/../b" is refused at its second part, while "a..b" passes.
  // After a trailing slash start equals path.size(), which yields one empty part and ends the
  // loop.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? path.size() - start : slash - start);
    if (part == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

base::Result<ConfigDocuments> ConfigDocuments::open(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return base::makeError(fmt::format(
        "configuration directory \"{}\" does not exist or is not a directory; create it or pass --config-dir",
        dir));
  }
  std::string root = realPath(dir);
  if (root.empty())
    return base::makeError(fmt::format("cannot resolve \"{}\": {}", dir, std::strerror(errno)));
  return ConfigDocuments(root);
}

rpc::Reply<base::Bytes> ConfigDocuments::read(const std::string& requestPath) const {
  if (!isSafeRequestPath(requestPath)) {
    return Reply::fail(
        FailureCode::kInvalidArgument,
        fmt::format("bad configuration path \"{}\": it must be relative, without \"..\"", requestPath));
  }
  std::string resolved = realPath(root_ + "/" + requestPath);
  if (resolved.empty()) {
    return Reply::fail(FailureCode::kNotFound, fmt::format("no configuration document \"{}\"", requestPath));
  }
  // The closing slash keeps siblings out: with root /srv/conf, the path /srv/config2/x does not
  // start with "/srv/conf/". A root of "/" already ends in one, and "//" would match no resolved
  // path. A request for "." resolves to the root itself, lacks the slash and is refused too.
  std::string inside = root_ == "/" ? root_ : root_ + "/";
  if (resolved.rfind(inside, 0) != 0) {
    return Reply::fail(
        FailureCode::kInvalidArgument,
        fmt::format("configuration path \"{}\" leads outside the configuration directory", requestPath));
  }
  return readRegularFile(resolved, requestPath);
}

}  // namespace vez::servers
