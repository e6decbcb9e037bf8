// Progress of downloads and publications on standard output: one line drawn
// in place on a terminal, a line at each tenth otherwise (a daemon's output
// is /dev/null, a redirected one a file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "updatetools/download_seams.hpp"
#include "updatetools/progress_line.hpp"

namespace vez::common {

// Whether out is a terminal (then the line is redrawn in colour).
bool isTerminal(std::FILE* out);

// The downloader's bar, labelled "downloading..."; parts advance it from
// several threads at once.
class ConsoleProgress final : public updatetools::DownloadProgress {
 public:
  explicit ConsoleProgress(std::FILE* out = stdout);
  void start(std::uint64_t total) override;
  void advance(std::uint64_t bytes) override;
  void finish() override;

 private:
  void put(const std::string& text);

  std::FILE* out_;
  std::mutex mutex_;
  updatetools::ProgressLine line_;
  std::uint64_t done_ = 0;
};

}  // namespace vez::common
