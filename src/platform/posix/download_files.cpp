/*
 * Implements the downloader's file operations with direct system calls and runs its parts on
 * threads. open() hands out a sink that owns the descriptor and closes it on destruction; reading
 * and creating folders are passed on to PosixFiles. Failures come back as errors with the system's
 * text.
 */
#include "platform/posix/download_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/posix/posix_files.hpp"

namespace vez::platform {

namespace {

// Reads errno, so call it directly after the failed call.
base::Error systemError(const std::string& what, const std::string& path) {
  return base::makeError(what + " " + path + ": " + std::strerror(errno));
}

class DescriptorSink final : public updatetools::FileSink {
 public:
  DescriptorSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~DescriptorSink() override { ::close(fd_); }
  DescriptorSink(const DescriptorSink&) = delete;
  DescriptorSink& operator=(const DescriptorSink&) = delete;

  // One write may take only part of the data, so the rest is offered again until none is left.
  // After an error, the bytes already written stay in the file.
  base::Status write(base::ByteView data) override {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return systemError("write", path_);
      data = data.subspan(static_cast<std::size_t>(n));
    }
    return base::okStatus();
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

std::optional<std::uint64_t> PosixDownloadFiles::size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

base::Result<std::unique_ptr<updatetools::FileSink>> PosixDownloadFiles::open(const std::string& path,
                                                                              bool truncate, unsigned mode) {
  // Without truncate, data is added at the end, which lets a partial file be continued. The mode
  // counts only when the file is created, and the umask reduces it.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
  const int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) return systemError("open", path);
  return std::unique_ptr<updatetools::FileSink>(std::make_unique<DescriptorSink>(fd, path));
}

base::Result<base::Bytes> PosixDownloadFiles::read(const std::string& path) {
  return PosixFiles().read(path);
}

base::Status PosixDownloadFiles::makeDirs(const std::string& path, unsigned mode) {
  return PosixFiles().makeDirs(path, mode);
}

base::Status PosixDownloadFiles::remove(const std::string& path) {
  // A file that is already gone counts as removed; removeDir() has no such exception and also
  // fails on a folder that is not empty.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return systemError("remove", path);
  return base::okStatus();
}

base::Status PosixDownloadFiles::removeDir(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return systemError("remove folder", path);
  return base::okStatus();
}

base::Status PosixDownloadFiles::link(const std::string& from, const std::string& to) {
  // A hard link never replaces an existing target, unlike rename() below; both need the two paths
  // on one file system.
  if (::link(from.c_str(), to.c_str()) != 0) return systemError("link " + from + " to", to);
  return base::okStatus();
}

base::Status PosixDownloadFiles::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return systemError("rename " + from + " to", to);
  return base::okStatus();
}

base::Status PosixDownloadFiles::chmod(const std::string& path, unsigned mode) {
  if (::chmod(path.c_str(), mode) != 0) return systemError("chmod", path);
  return base::okStatus();
}

// Starts one thread per job and returns when the last has finished, so jobs may refer to the
// caller's locals. An exception leaving a job ends the whole process through std::terminate.
void ThreadPartRunner::runAll(std::vector<std::function<void()>> jobs) {
  std::vector<std::thread> threads;
  threads.reserve(jobs.size());
  for (auto& job : jobs) threads.emplace_back(std::move(job));
  for (auto& thread : threads) thread.join();
}

}  // namespace vez::platform
