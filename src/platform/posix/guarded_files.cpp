/*
 * Sends each path one of two ways: a name directly inside a guarded directory is handled here,
 * relative to an open descriptor of that directory, and any other path goes to plain_. split()
 * makes the choice by comparing the directory's text exactly with the registered ones. openDir()
 * then pins the directory, so the check, the rename and the cleanup of one call act on the same
 * directory even if its name is given to another meanwhile. Guarded writes all end in replace().
 * The directory list is read without a lock, so it must be complete before threads share the
 * store.
 */
#include "platform/posix/guarded_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/posix/unique_fd.hpp"

namespace vez::platform {

namespace {

// Nothing this store makes is writable by group or others.
constexpr mode_t kNotByOthers = S_IWGRP | S_IWOTH;
// Listing a guarded directory would show names that carry the group.
constexpr mode_t kListing = S_IRGRP | S_IROTH;

// Reads errno, so call it before anything else that may change it.
base::Error sysError(const std::string& op, const std::string& path) {
  return base::makeError(op + " " + path + ": " + std::strerror(errno));
}

// Keeps the permission and special bits but drops write access for group and others: 0666 becomes
// 0644 and 0777 becomes 0755.
mode_t createdMode(unsigned mode) { return static_cast<mode_t>(mode) & 07777 & ~kNotByOthers; }

// The directory itself is never reached through a link in its own name.
base::Result<UniqueFd> openDir(const std::string& dir) {
  // split() gives an empty directory for a path without a slash, which means the working
  // directory.
  const std::string name = dir.empty() ? "." : dir;
  UniqueFd fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() >= 0) return fd;
  // Which of the two codes a link gives when O_DIRECTORY and O_NOFOLLOW are combined depends on
  // the system, so both get the same message.
  if (errno == ELOOP || errno == ENOTDIR) {
    return base::makeError(name + " is not a directory (a symbolic link is not followed here)");
  }
  return sysError("open", name);
}

// Readable only when nobody else can have planted it: a regular file with one
// link, owned by us, by root or by the directory's owner.
base::Status checkPlanted(int fd, int dirFd, const std::string& path) {
  // Both checks use open descriptors, so the file that is judged is the very one read afterwards,
  // whatever happens to its name.
  struct stat st {
  }, dirSt{};
  if (fstat(fd, &st) != 0 || fstat(dirFd, &dirSt) != 0) return sysError("stat", path);
  if (!S_ISREG(st.st_mode)) return base::makeError(path + " is not a regular file");
  if (st.st_nlink != 1) return base::makeError(path + " has more than one link: refused");
  if (st.st_uid != ::geteuid() && st.st_uid != 0 && st.st_uid != dirSt.st_uid) {
    return base::makeError(path + " is owned by another user (uid " + std::to_string(st.st_uid) +
                           "): refused");
  }
  return {};
}

// Unique within the process too: several threads may write one name at once.
std::string temporaryName(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  // For the name "state" in process 4242 the first call gives ".state.tmp.4242.0" and the next one
  // ends in ".1".
  return "." + name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

}  // namespace

void GuardedFiles::guard(const std::string& dir) {
  if (!isGuarded(dir)) dirs_.push_back(dir);
}

bool GuardedFiles::isGuarded(const std::string& dir) const {
  return std::find(dirs_.begin(), dirs_.end(), dir) != dirs_.end();
}

// Cuts at the last slash: "/a/b/c" gives "/a/b" and "c". An empty name, "." or ".." is not an
// entry a file can be created as, so the result is false and the caller uses plain_. dir and name
// are filled in either case.
bool GuardedFiles::split(const std::string& path, std::string& dir, std::string& name) const {
  auto slash = path.rfind('/');
  dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  return !name.empty() && name != "." && name != ".." && isGuarded(dir);
}

base::Result<base::Bytes> GuardedFiles::read(const std::string& path) {
  std::string dir, name;
  if (!split(path, dir, name)) return plain_.read(path);
  auto dirFd = openDir(dir);
  if (!dirFd) return dirFd.error();
  // O_NONBLOCK: a planted FIFO must not hold the caller.
  UniqueFd fd(::openat(dirFd->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP) return base::makeError(path + " is a symbolic link: refused");
    return sysError("open", path);
  }
  if (auto checked = checkPlanted(fd.get(), dirFd->get(), path); !checked) return checked.error();
  return readOpenFile(fd.get(), path);
}

base::Status GuardedFiles::write(const std::string& path, base::ByteView data, unsigned mode) {
  std::string dir, name;
  if (!split(path, dir, name)) {
    // Asked before the write, which would create the file: only a file made by this call gets its
    // mode set, an existing one keeps its own.
    const bool existed = plain_.exists(path);
    auto written = plain_.write(path, data, mode);
    if (written && !existed) (void)::chmod(path.c_str(), createdMode(mode));
    return written;
  }
  return replace(path, data, mode);
}

// A new file under a fresh name, renamed over path: whatever was at path (a
// link, a file of someone else's) is replaced, never written through.
base::Status GuardedFiles::replace(const std::string& path, base::ByteView data, unsigned mode) {
  std::string dir, name;
  if (!split(path, dir, name)) {
    // This path always ends with a newly made file, so the mode is set each time; chmod also
    // undoes what the umask took away.
    auto replaced = plain_.replace(path, data, mode);
    if (replaced) (void)::chmod(path.c_str(), createdMode(mode));
    return replaced;
  }
  auto dirFd = openDir(dir);
  if (!dirFd) return dirFd.error();
  const std::string temp = temporaryName(name);
  auto written = [&]() -> base::Status {
    // O_EXCL refuses a name that is already there. The file starts as 0600, so nobody else can
    // open it before fchmod gives it the final mode, which the umask does not affect.
    UniqueFd fd(::openat(dirFd->get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         S_IRUSR | S_IWUSR));
    if (fd.get() < 0) return sysError("open", path);
    if (::fchmod(fd.get(), createdMode(mode)) != 0) return sysError("chmod", path);
    return writeOpenFile(fd.get(), data, path);
  }();
  // The rename comes after all data is written, so a reader opening the name gets either the old
  // file or the complete new one.
  if (written && ::renameat(dirFd->get(), temp.c_str(), dirFd->get(), name.c_str()) != 0) {
    written = sysError("rename", path);
  }
  // The error text is already stored in written, so unlinkat may change errno freely.
  if (!written) (void)::unlinkat(dirFd->get(), temp.c_str(), 0);
  return written;
}

base::Status GuardedFiles::remove(const std::string& path) {
  std::string dir, name;
  if (!split(path, dir, name)) return plain_.remove(path);
  auto dirFd = openDir(dir);
  if (!dirFd) return dirFd.error();
  // Removes a link itself, never what it points to.
  if (::unlinkat(dirFd->get(), name.c_str(), 0) != 0) return sysError("remove", path);
  return {};
}

bool GuardedFiles::exists(const std::string& path) {
  std::string dir, name;
  if (!split(path, dir, name)) return plain_.exists(path);
  auto dirFd = openDir(dir);
  struct stat st {};
  // The link itself is examined, so a dangling link exists here, while plain_ follows it and says
  // no. A directory that cannot be opened gives false.
  return dirFd && ::fstatat(dirFd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool GuardedFiles::isDirectory(const std::string& path) {
  std::string dir, name;
  if (!split(path, dir, name)) return plain_.isDirectory(path);
  auto dirFd = openDir(dir);
  struct stat st {};
  // A link that points to a directory is not a directory here.
  return dirFd && ::fstatat(dirFd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

base::Status GuardedFiles::makeDirs(const std::string& path, unsigned mode) {
  if (!isGuarded(path)) {
    const bool existed = plain_.exists(path);
    auto made = plain_.makeDirs(path, mode);
    if (made && !existed) (void)::chmod(path.c_str(), createdMode(mode));
    return made;
  }
  // Parents are made by the plain store. For "/x" the slash is at 0 and there is no parent to
  // make.
  if (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    if (auto parent = plain_.makeDirs(path.substr(0, slash), mode); !parent) return parent;
  }
  // Made with 0700 and widened only through the descriptor opened below. EEXIST may also stand for
  // a file or a link, which openDir() then turns down.
  const bool created = ::mkdir(path.c_str(), S_IRWXU) == 0;
  if (!created && errno != EEXIST) return sysError("mkdir", path);
  auto dirFd = openDir(path);
  if (!dirFd) return dirFd.error();
  struct stat st {};
  if (fstat(dirFd->get(), &st) != 0) return sysError("stat", path);
  // A new directory gets the requested mode; an existing one only loses its read bits for group
  // and others, so 0755 becomes 0711 and its files can still be reached by name.
  mode_t wanted = created ? createdMode(mode) : st.st_mode & 07777 & ~kListing;
  // An existing directory of another user is left as it is, and no call is made when the mode
  // already fits.
  if ((created || st.st_uid == ::geteuid()) && wanted != (st.st_mode & 07777) &&
      ::fchmod(dirFd->get(), wanted) != 0) {
    return sysError("chmod", path);
  }
  return {};
}

}  // namespace vez::platform
