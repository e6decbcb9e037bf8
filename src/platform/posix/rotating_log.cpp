/*
 * Keeps one live log file and turns full ones into compressed, dated backups. write appends under
 * mutex_ and calls rotate when the next line would not fit; rotate renames the file, opens a fresh
 * one and starts a thread that compresses the backup and then deletes expired ones. That thread
 * takes no lock: it reads only members that are not changed after construction. backupName and
 * backupTime must agree on the name format, or old backups are no longer recognised.
 */
#include "platform/posix/rotating_log.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

namespace vez::platform {

namespace {

constexpr std::size_t kStampLength = 23;  // YYYY-MM-DDTHH-MM-SS.mmm
constexpr std::size_t kCopyChunkBytes = 64 * 1024;

int openTruncated(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
}

// The time stamped in a backup name, or none when name is not our backup.
std::optional<std::time_t> backupTime(const std::string& file, const std::string& name) {
  std::string rest = file;
  for (const char* suffix : {".log.gz", ".log"}) {
    std::size_t n = std::strlen(suffix);
    if (rest.size() > n && rest.compare(rest.size() - n, n, suffix) == 0) {
      rest.resize(rest.size() - n);
      break;
    }
  }
  // For name "app", "app-2024-03-05T14-07-09.123.log.gz" is cut to 27 characters, 3 + 1 + 23. The
  // live "app.log" is cut to "app" and fails the length test, so it is not taken for a backup.
  if (rest.size() != name.size() + 1 + kStampLength || rest.compare(0, name.size() + 1, name + "-") != 0) {
    return std::nullopt;
  }
  std::tm tm{};
  int ms = 0;
  if (std::sscanf(rest.c_str() + name.size() + 1, "%4d-%2d-%2dT%2d-%2d-%2d.%3d", &tm.tm_year, &tm.tm_mon,
                  &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // -1 lets mktime work out daylight saving itself, since the stamp holds local time without
  // saying which.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace

base::Status gzipFile(const std::string& source, const std::string& target) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return base::makeError("open " + source + ": " + std::strerror(errno));
  gzFile out = gzopen(target.c_str(), "wb");
  if (out == nullptr) {
    ::close(in);
    return base::makeError("gzopen " + target);
  }
  std::vector<char> buf(kCopyChunkBytes);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (gzwrite(out, buf.data(), static_cast<unsigned>(n)) != n) {
      ok = false;
      break;
    }
  }
  ::close(in);
  // gzclose comes first so that it runs even after a failure, and it can fail itself, as it writes
  // out the data still buffered.
  ok = gzclose(out) == Z_OK && ok;
  if (!ok) {
    ::unlink(target.c_str());
    return base::makeError("compress " + source + " failed");
  }
  ::unlink(source.c_str());
  return {};
}

base::Result<std::unique_ptr<RotatingFileSink>> RotatingFileSink::open(const std::string& dir,
                                                                       const std::string& name,
                                                                       const base::Clock& clock,
                                                                       std::uint64_t maxBytes,
                                                                       std::chrono::hours maxAge) {
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    return base::makeError("mkdir " + dir + ": " + std::strerror(errno));
  }
  int fd = openTruncated(dir + "/" + name + ".log");
  if (fd < 0) return base::makeError("open " + dir + "/" + name + ".log: " + std::strerror(errno));
  return std::unique_ptr<RotatingFileSink>(new RotatingFileSink(dir, name, clock, maxBytes, maxAge, fd));
}

RotatingFileSink::RotatingFileSink(std::string dir, std::string name, const base::Clock& clock,
                                   std::uint64_t maxBytes, std::chrono::hours maxAge, int fd)
    : dir_(std::move(dir)),
      name_(std::move(name)),
      clock_(clock),
      maxBytes_(maxBytes),
      maxAge_(maxAge),
      fd_(fd) {}

RotatingFileSink::~RotatingFileSink() {
  flushBackground();
  if (fd_ >= 0) ::close(fd_);
}

void RotatingFileSink::flushBackground() {
  std::thread pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moved out under the lock but joined outside it, so writers are not held up while the
    // compression finishes.
    pending = std::move(background_);
  }
  if (pending.joinable()) pending.join();
}

void RotatingFileSink::write(std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty file takes a line of any length, or one longer than maxBytes_ would first rotate an
  // empty file. With a limit of 100, 90 + 10 bytes stay and 91 + 10 rotate.
  if (size_ > 0 && size_ + line.size() > maxBytes_) rotate();
  if (fd_ < 0) return;
  ssize_t n = ::write(fd_, line.data(), line.size());
  if (n > 0) size_ += static_cast<std::uint64_t>(n);
}

std::string RotatingFileSink::backupName(const std::string& name, base::WallTime time) {
  std::time_t secs = std::chrono::system_clock::to_time_t(time);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  std::tm local{};
  localtime_r(&secs, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &local);
  char out[40];
  std::snprintf(out, sizeof out, "%s.%03d", stamp, static_cast<int>(ms));
  return name + "-" + out + ".log";
}

// Called with mutex_ held.
void RotatingFileSink::rotate() {
  const base::WallTime now = clock_.wallNow();
  const std::string backup = dir_ + "/" + backupName(name_, now);
  ::close(fd_);
  ::rename(path().c_str(), backup.c_str());
  fd_ = openTruncated(path());
  size_ = 0;
  // Assigning to a std::thread that is still joinable ends the program, so the previous run is
  // joined first. The caller holds mutex_ meanwhile, so writers wait; the worker does not take it,
  // so this cannot deadlock.
  if (background_.joinable()) background_.join();
  background_ = std::thread([this, backup, now] {
    (void)gzipFile(backup, backup + ".gz");
    removeExpired(now);
  });
}

void RotatingFileSink::removeExpired(base::WallTime now) const {
  const std::time_t cutoff = std::chrono::system_clock::to_time_t(now - maxAge_);
  DIR* dir = ::opendir(dir_.c_str());
  if (dir == nullptr) return;
  // Collected first and deleted after the scan, because POSIX leaves open whether readdir shows
  // entries removed meanwhile.
  std::vector<std::string> expired;
  while (dirent* entry = ::readdir(dir)) {
    auto stamped = backupTime(entry->d_name, name_);
    if (stamped && *stamped < cutoff) expired.push_back(dir_ + "/" + entry->d_name);
  }
  ::closedir(dir);
  for (const auto& file : expired) ::unlink(file.c_str());
}

}  // namespace vez::platform
