// What the downloader and the updater need from the outside: an HTTP client,
// streaming file access and a way to run the part downloads side by side.
// The platform supplies real ones; tests use in-memory fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::updatetools {

struct HttpAnswer {
  int status = 0;
  std::string acceptRanges;                    // "Accept-Ranges", empty when absent
  std::string contentRange;                    // "Content-Range", empty when absent
  std::optional<std::uint64_t> contentLength;  // none when absent or not a number
};

struct ByteRange {
  std::uint64_t from = 0;
  std::uint64_t to = 0;  // inclusive, as HTTP Range is
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual base::Result<HttpAnswer> head(const std::string& url) = 0;
  // GET with an optional "Range: bytes=from-to". onAnswer sees the status and
  // headers before any body byte; onData gets the body in pieces. Either
  // returning false stops the transfer, which is then an error. A body that
  // ends early is an error too.
  virtual base::Status get(const std::string& url, std::optional<ByteRange> range,
                           const std::function<bool(const HttpAnswer&)>& onAnswer,
                           const std::function<bool(base::ByteView)>& onData) = 0;
};

class FileSink {
 public:
  virtual ~FileSink() = default;
  virtual base::Status write(base::ByteView data) = 0;
};

class DownloadFiles {
 public:
  virtual ~DownloadFiles() = default;
  // Size of an existing file; none when it does not exist.
  virtual std::optional<std::uint64_t> size(const std::string& path) = 0;
  // Opens for writing: truncate (created with mode when missing) or append.
  virtual base::Result<std::unique_ptr<FileSink>> open(const std::string& path, bool truncate,
                                                       unsigned mode) = 0;
  virtual base::Result<base::Bytes> read(const std::string& path) = 0;
  virtual base::Status makeDirs(const std::string& path, unsigned mode) = 0;
  // Removes a file; a missing file is not an error.
  virtual base::Status remove(const std::string& path) = 0;
  // Removes an empty directory.
  virtual base::Status removeDir(const std::string& path) = 0;
  // A second name for an existing file (hard link); fails when to exists.
  virtual base::Status link(const std::string& from, const std::string& to) = 0;
  // Replaces to atomically.
  virtual base::Status rename(const std::string& from, const std::string& to) = 0;
  virtual base::Status chmod(const std::string& path, unsigned mode) = 0;
};

// Runs jobs side by side and returns when all have ended.
class PartRunner {
 public:
  virtual ~PartRunner() = default;
  virtual void runAll(std::vector<std::function<void()>> jobs) = 0;
};

// Progress of one download; advance may be called from several parts at once.
class DownloadProgress {
 public:
  virtual ~DownloadProgress() = default;
  virtual void start(std::uint64_t total) = 0;
  virtual void advance(std::uint64_t bytes) = 0;
  virtual void finish() = 0;
};

class NoProgress final : public DownloadProgress {
 public:
  void start(std::uint64_t) override {}
  void advance(std::uint64_t) override {}
  void finish() override {}
};

}  // namespace vez::updatetools
