// The daemon's log file: "<dir>/<name>.log", truncated when opened, rotated
// when a line would take it past maxBytes. A rotated file is renamed to
// "<name>-YYYY-MM-DDTHH-MM-SS.mmm.log" (local time), then gzip-compressed to
// "....log.gz" on a helper thread; backups older than maxAge are deleted
// (judged by the time in their name). Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "base/logger.hpp"
#include "base/result.hpp"

namespace vez::platform {

class RotatingFileSink final : public base::LogSink {
 public:
  static constexpr std::uint64_t kDefaultMaxBytes = 5 * 1024 * 1024;
  static constexpr std::chrono::hours kDefaultMaxAge{30 * 24};

  // clock must outlive the sink. Creates dir (mode 0777) when missing.
  static base::Result<std::unique_ptr<RotatingFileSink>> open(const std::string& dir, const std::string& name,
                                                              const base::Clock& clock,
                                                              std::uint64_t maxBytes = kDefaultMaxBytes,
                                                              std::chrono::hours maxAge = kDefaultMaxAge);
  ~RotatingFileSink() override;
  RotatingFileSink(const RotatingFileSink&) = delete;
  RotatingFileSink& operator=(const RotatingFileSink&) = delete;

  void write(std::string_view line) override;

  // Waits for a running compression (tests, shutdown).
  void flushBackground();

  std::string path() const { return dir_ + "/" + name_ + ".log"; }
  // "<name>-2024-03-05T14-07-09.123.log" for the given time.
  static std::string backupName(const std::string& name, base::WallTime time);

 private:
  RotatingFileSink(std::string dir, std::string name, const base::Clock& clock, std::uint64_t maxBytes,
                   std::chrono::hours maxAge, int fd);
  void rotate();
  void removeExpired(base::WallTime now) const;

  std::string dir_;
  std::string name_;
  const base::Clock& clock_;
  std::uint64_t maxBytes_;
  std::chrono::hours maxAge_;
  std::mutex mutex_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::thread background_;  // at most one compression at a time
};

// gzip-compresses source into target and removes source on success.
base::Status gzipFile(const std::string& source, const std::string& target);

}  // namespace vez::platform
