// Downloader: fetches one file over HTTP, in parallel ranged parts that an
// interrupted run can resume when the server serves ranges, else in one
// stream. It checks that every answer is the bytes it asked for (status and
// Content-Range) and never writes more than the size cap; whether the bytes
// are the right program is the caller's check.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.hpp"
#include "updatetools/download_seams.hpp"

namespace vez::updatetools {

// Larger files are refused: a program file is tens of MiB.
inline constexpr std::uint64_t kDefaultMaxDownloadBytes = 1ull << 30;
inline constexpr std::size_t kCopyChunkBytes = 32'768;
inline constexpr unsigned kTargetFileMode = 0755;
inline constexpr unsigned kPartFileMode = 0666;
inline constexpr unsigned kPartDirMode = 0777;

class Downloader {
 public:
  struct Options {
    int concurrency = 6;  // parts; at least 1
    bool resume = true;   // continue part files of an earlier run
    std::uint64_t maxBytes = kDefaultMaxDownloadBytes;
    // Asked before each piece of a body; true ends the download as an error
    // (its parts kept for the next run), so a program that is ending need not
    // wait for a download.
    std::function<bool()> stopped;
  };

  // Every collaborator is borrowed and must outlive the downloader.
  Downloader(HttpClient& http, DownloadFiles& files, PartRunner& runner, DownloadProgress& progress,
             Options options);

  // Fetches url into target (created or truncated, mode 0755); an empty
  // target means the last element of the URL path. An error names what went
  // wrong; after a failed ranged download the part files stay for the next
  // run to resume.
  base::Status Download(const std::string& url, std::string target);

 private:
  base::Status multiDownload(const std::string& url, const std::string& target, std::uint64_t length);
  base::Status downloadPart(const std::string& url, const std::string& target, int i, ByteRange range,
                            std::uint64_t length);
  base::Status merge(const std::string& target, const std::vector<ByteRange>& ranges);
  base::Status singleDownload(const std::string& url, const std::string& target);

  HttpClient& http_;
  DownloadFiles& files_;
  PartRunner& runner_;
  DownloadProgress& progress_;
  Options options_;
};

// "bytes <from>-<to>/<length>", the Content-Range of a ranged answer.
std::string contentRangeText(ByteRange range, std::uint64_t length);

}  // namespace vez::updatetools
