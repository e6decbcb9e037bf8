/*
 * Keeps no descriptor between calls: the calls that touch content open the path through
 * openRegular() and hand the descriptor to a UniqueFd, which closes it on every return. Reading
 * follows a symbolic link in the last element of the path, while the writing calls refuse one.
 * Only openForWrite() creates a file, so for a new file it must come before writeAt() or
 * truncate().
 */
#include "platform/posix/posix_file_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/unique_fd.hpp"

namespace vez::platform {

namespace {

base::Error sysError(const std::string& op, const std::string& path) {
  return base::makeError(op + " " + path + ": " + std::strerror(errno));
}

// Opens path and makes sure it is a regular file. O_NONBLOCK keeps a FIFO or
// device from blocking the open; it changes nothing for regular files.
base::Result<int> openRegular(const std::string& path, int flags) {
  // The mode counts only when flags hold O_CREAT, and the umask still reduces it.
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return sysError("open", path);
  struct stat st {};
  bool known = fstat(fd, &st) == 0;
  // close() may overwrite errno, which sysError() needs below.
  int saved = errno;
  if (known && S_ISREG(st.st_mode)) return fd;
  ::close(fd);
  errno = saved;
  if (!known) return sysError("stat", path);
  return base::makeError(path + " is not a regular file");
}

}  // namespace

base::Result<desk::FileFacts> PosixFileAccess::facts(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return sysError("stat", path);
  return desk::FileFacts{S_ISREG(st.st_mode), static_cast<std::int64_t>(st.st_size)};
}

base::Result<base::Bytes> PosixFileAccess::readAt(const std::string& path, std::int64_t offset,
                                                  std::int64_t length) {
  // A negative length would turn into a huge size in the conversion below.
  if (offset < 0 || length < 0) return base::makeError("read " + path + ": negative offset or length");
  auto opened = openRegular(path, O_RDONLY);
  if (!opened) return opened.error();
  UniqueFd fd(*opened);
  int raw = fd.get();
  base::Bytes out(static_cast<std::size_t>(length));
  std::size_t done = 0;
  // One pread may return less than asked. Reading 100 bytes at offset 950 of a 1000-byte file gets
  // 50, then 0 at the end, and the result is cut to 50; an offset at or past the end gives an
  // empty result.
  while (done < out.size()) {
    ssize_t n = ::pread(raw, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("read", path);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

base::Status PosixFileAccess::openForWrite(const std::string& path) {
  // Without O_TRUNC an existing file keeps its content.
  auto opened = openRegular(path, O_RDWR | O_CREAT | O_NOFOLLOW);
  if (!opened) return opened.error();
  UniqueFd fd(*opened);
  return base::okStatus();
}

base::Status PosixFileAccess::writeAt(const std::string& path, std::int64_t offset, base::ByteView data) {
  auto opened = openRegular(path, O_WRONLY | O_NOFOLLOW);
  if (!opened) return opened.error();
  UniqueFd fd(*opened);
  int raw = fd.get();
  std::size_t done = 0;
  // Continues after a short write from where it stopped. Starting past the end of the file leaves
  // a gap that reads as zeros.
  while (done < data.size()) {
    ssize_t n = ::pwrite(raw, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("write", path);
    done += static_cast<std::size_t>(n);
  }
  return base::okStatus();
}

base::Status PosixFileAccess::truncate(const std::string& path, std::int64_t size) {
  auto opened = openRegular(path, O_WRONLY | O_NOFOLLOW);
  if (!opened) return opened.error();
  UniqueFd fd(*opened);
  int raw = fd.get();
  // Works both ways: a smaller size cuts the file, a larger one extends it with zeros.
  if (::ftruncate(raw, static_cast<off_t>(size)) != 0) return sysError("truncate", path);
  return base::okStatus();
}

}  // namespace vez::platform
