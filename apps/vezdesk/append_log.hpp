// The desktop's log "vezclient.log": appended to, never truncated or rotated,
// so a session's lines stay after the next start. Lines are dropped when the
// file cannot be opened. Thread-safe: one write(2) per line on an O_APPEND file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "base/logger.hpp"

namespace vez::desk::app {

class AppendLogSink final : public base::LogSink {
 public:
  static constexpr unsigned kMode = 0666;
  explicit AppendLogSink(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kMode)) {}
  ~AppendLogSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  AppendLogSink(const AppendLogSink&) = delete;
  AppendLogSink& operator=(const AppendLogSink&) = delete;

  void write(std::string_view line) override {
    if (fd_ >= 0) (void)!::write(fd_, line.data(), line.size());
  }

 private:
  int fd_;
};

}  // namespace vez::desk::app
