/*
 * Reads and writes whole files by path, following symbolic links wherever the system calls do.
 * write() and replace() share writeWhole(): the first empties the target and fills it in place, so
 * a failure can leave it partly written, while the second fills a temporary neighbour and renames
 * it over the target, which stays untouched until then.
 */
#include "platform/posix/posix_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vez::platform {

namespace {
base::Error sysError(const std::string& op, const std::string& path) {
  return base::makeError(op + " " + path + ": " + std::strerror(errno));
}
// Whole-file reads are for small configuration and state files.
constexpr off_t kMaxReadBytes = 64 * 1024 * 1024;
}  // namespace

base::Result<base::Bytes> PosixFiles::read(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysError("open", path);
  struct stat st {};
  // If fstat fails, st is still all zeros, so neither special message below applies and the saved
  // errno is reported. A file of exactly 64 MiB passes.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || st.st_size > kMaxReadBytes) {
    int saved = errno;
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return base::makeError("read " + path + ": is a directory");
    if (st.st_size > kMaxReadBytes) return base::makeError("read " + path + ": file too large");
    errno = saved;
    return sysError("stat", path);
  }
  base::Bytes out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return sysError("read", path);
    }
    if (n == 0) break;
    // Checked again on the bytes really read, because a file can grow after fstat or report a size
    // of 0 and still have content.
    if (out.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(kMaxReadBytes)) {
      ::close(fd);
      return base::makeError("read " + path + ": file too large");
    }
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

namespace {
// The caller's flags decide what happens to an existing file: O_TRUNC empties it, O_EXCL makes the
// open fail. mode applies only to a file created here, less the umask.
base::Status writeWhole(const std::string& path, int flags, base::ByteView data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
  if (fd < 0) return sysError("open", path);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return sysError("write", path);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return sysError("close", path);
  return {};
}
}  // namespace

base::Status PosixFiles::write(const std::string& path, base::ByteView data, unsigned mode) {
  return writeWhole(path, O_TRUNC, data, mode);
}

base::Status PosixFiles::replace(const std::string& path, base::ByteView data, unsigned mode) {
  // A fresh name in the same directory, so the rename cannot cross file systems.
  std::string temp = path + ".tmp." + std::to_string(::getpid());
  ::unlink(temp.c_str());
  // A leftover of an earlier process with the same id was unlinked just above; otherwise O_EXCL
  // would fail on it.
  auto written = writeWhole(temp, O_EXCL, data, mode);
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // Built before unlink, which may change errno.
    auto error = sysError("rename", temp);
    ::unlink(temp.c_str());
    return error;
  }
  return {};
}

base::Status PosixFiles::remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return sysError("remove", path);
  return {};
}

bool PosixFiles::exists(const std::string& path) {
  struct stat st {};
  // Follows links, so a dangling one does not exist.
  return ::stat(path.c_str(), &st) == 0;
}

bool PosixFiles::isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes each prefix in turn: for "/a/b" the search starts behind the leading slash and gives "/a",
// then finds no more slashes and takes the whole path. Directories that already exist are accepted
// and keep their mode.
base::Status PosixFiles::makeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return {};
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return sysError("mkdir", partial);
  }
  // EEXIST is also what mkdir says when a file has that name, so the end result is checked.
  if (!isDirectory(path)) return base::makeError("mkdir " + path + ": not a directory");
  return {};
}

}  // namespace vez::platform
