// The downloader's and updater's file seam over the real file system.
#pragma once

#include "updatetools/download_seams.hpp"

namespace vez::platform {

class PosixDownloadFiles final : public updatetools::DownloadFiles {
 public:
  std::optional<std::uint64_t> size(const std::string& path) override;
  base::Result<std::unique_ptr<updatetools::FileSink>> open(const std::string& path, bool truncate,
                                                            unsigned mode) override;
  base::Result<base::Bytes> read(const std::string& path) override;
  base::Status makeDirs(const std::string& path, unsigned mode) override;
  base::Status remove(const std::string& path) override;
  base::Status removeDir(const std::string& path) override;
  base::Status link(const std::string& from, const std::string& to) override;
  base::Status rename(const std::string& from, const std::string& to) override;
  base::Status chmod(const std::string& path, unsigned mode) override;
};

// Runs each job on a thread of its own and joins them all.
class ThreadPartRunner final : public updatetools::PartRunner {
 public:
  void runAll(std::vector<std::function<void()>> jobs) override;
};

}  // namespace vez::platform
