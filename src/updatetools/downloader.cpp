/*
 * Fetches a URL into a target file, either as parallel ranges or as one stream. Download asks for
 * the headers first and picks the way from them. In the ranged way each job writes its own part
 * file, and merge joins them once all jobs have ended; the jobs report failure only to the log, so
 * the part files' sizes decide whether the download succeeded. Both ways pass body bytes through
 * BodyCopy, which enforces the size limit, the stop request and progress.
 */
#include "updatetools/downloader.hpp"

#include <algorithm>

#include "base/logger.hpp"
#include "updatetools/download_plan.hpp"

namespace vez::updatetools {

namespace {

constexpr int kStatusOk = 200;
constexpr int kStatusPartial = 206;

// Copies a body into sink, refusing bytes beyond limit.
class BodyCopy {
 public:
  // Keeps references to the sink, the progress and the stop function, so all three must outlive
  // the copy.
  BodyCopy(FileSink& sink, DownloadProgress& progress, std::uint64_t limit,
           const std::function<bool()>& stopped)
      : sink_(sink), progress_(progress), limit_(limit), stopped_(stopped) {}

  bool operator()(base::ByteView data) {
    // The stop function is optional and is asked once per piece, so a stop takes effect when the
    // next piece arrives.
    if (stopped_ && stopped_()) {
      error_ = "the download was stopped";
      return false;
    }
    // written_ never passes limit_, so the subtraction can't wrap. A piece that would cross the
    // limit is refused whole, with none of it written.
    if (data.size() > limit_ - written_) {
      error_ = "the server sent more bytes than it announced";
      return false;
    }
    if (auto st = sink_.write(data); !st) {
      error_ = st.message();
      return false;
    }
    written_ += data.size();
    progress_.advance(data.size());
    return true;
  }
  std::uint64_t written() const { return written_; }
  const std::string& error() const { return error_; }

 private:
  FileSink& sink_;
  DownloadProgress& progress_;
  std::uint64_t limit_;
  const std::function<bool()>& stopped_;
  std::uint64_t written_ = 0;
  std::string error_;
};

// Picks the most telling error. A callback that returns false also makes the transfer itself fail,
// so the callback's own reason goes before the client's status.
base::Status transferError(const base::Status& st, const BodyCopy& copy, const std::string& answerError) {
  if (!answerError.empty()) return base::makeError(answerError);
  if (!copy.error().empty()) return base::makeError(copy.error());
  return st;
}

}  // namespace

std::string contentRangeText(ByteRange range, std::uint64_t length) {
  return "bytes " + std::to_string(range.from) + "-" + std::to_string(range.to) + "/" +
         std::to_string(length);
}

Downloader::Downloader(HttpClient& http, DownloadFiles& files, PartRunner& runner, DownloadProgress& progress,
                       Options options)
    : http_(http), files_(files), runner_(runner), progress_(progress), options_(options) {
  // With fewer than one part, partRanges would return no ranges and merge would leave an empty
  // target and report success.
  options_.concurrency = std::max(options_.concurrency, 1);
}

base::Status Downloader::Download(const std::string& url, std::string target) {
  if (target.empty()) target = lastUrlElement(url);
  if (target.empty()) return base::makeError("no target file name for " + url);
  auto answer = http_.head(url);
  if (!answer) return answer.error();
  // Refuses a large file before any part folder or file is made. A missing length passes here, and
  // singleDownload then applies the limit to the bytes received.
  if (answer->contentLength && *answer->contentLength > options_.maxBytes) {
    return base::makeError(url + " is larger than the download limit of " +
                           std::to_string(options_.maxBytes) + " bytes");
  }
  // Without a length there is nothing to cut into ranges: one stream.
  if (answer->status == kStatusOk && answer->acceptRanges == "bytes" && answer->contentLength &&
      *answer->contentLength > 0) {
    return multiDownload(url, target, *answer->contentLength);
  }
  return singleDownload(url, target);
}

base::Status Downloader::multiDownload(const std::string& url, const std::string& target,
                                       std::uint64_t length) {
  if (auto st = files_.makeDirs(getPartDir(target), kPartDirMode); !st) return st;
  const std::vector<ByteRange> ranges = partRanges(length, options_.concurrency);
  progress_.start(length);
  std::vector<std::function<void()>> jobs;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    // url and target are captured by reference, which holds because runAll returns only after
    // every job has ended. The index and range are copied, as they change with each turn of the
    // loop.
    jobs.push_back([this, &url, &target, i, range = ranges[i], length] {
      auto st = downloadPart(url, target, static_cast<int>(i), range, length);
      if (!st) base::logItems("download part", i, "of", url, "failed:", st.message());
    });
  }
  runner_.runAll(std::move(jobs));
  progress_.finish();
  // Called even when parts failed: merge finds the gaps itself, and finished part files stay on
  // disk.
  return merge(target, ranges);
}

base::Status Downloader::downloadPart(const std::string& url, const std::string& target, int i,
                                      ByteRange range, std::uint64_t length) {
  const std::string path = getPartFilename(target, i);
  const std::uint64_t want = range.to - range.from + 1;
  std::uint64_t already = 0;
  if (options_.resume) already = files_.size(path).value_or(0);
  // A part file longer than its range is not ours to continue: start it again.
  if (already > want) already = 0;
  // Bytes kept from an earlier run count as progress at once, so the sum can still reach the total
  // given to start.
  progress_.advance(already);
  if (already == want) return base::okStatus();
  // Truncates when starting afresh, appends when resuming. For range 4-7 with 2 bytes on disk, the
  // request asks for 6-7 and the copy accepts at most 2 bytes.
  auto sink = files_.open(path, already == 0, kPartFileMode);
  if (!sink) return sink.error();
  const ByteRange ask{range.from + already, range.to};
  BodyCopy copy(**sink, progress_, want - already, options_.stopped);
  std::string answerError;
  auto onAnswer = [&](const HttpAnswer& answer) {
    // The answer must name exactly the range asked for and the same total length. A server that
    // ignores the range and answers 200 with the whole file is turned away before a byte reaches
    // the part file.
    const std::string expected = contentRangeText(ask, length);
    if (answer.status != kStatusPartial || answer.contentRange != expected) {
      answerError = "asked for " + expected + ", got status " + std::to_string(answer.status) +
                    " with range \"" + answer.contentRange + "\"";
      return false;
    }
    return true;
  };
  // std::ref is needed because std::function would otherwise copy the BodyCopy, and the byte count
  // and error read below would stay untouched.
  auto st = http_.get(url, ask, onAnswer, std::ref(copy));
  if (!st || !answerError.empty() || !copy.error().empty()) return transferError(st, copy, answerError);
  if (copy.written() != want - already) return base::makeError("the part ended early");
  return base::okStatus();
}

base::Status Downloader::merge(const std::string& target, const std::vector<ByteRange>& ranges) {
  // All sizes are checked before the target is opened, because opening truncates it. An incomplete
  // download thus leaves an existing target as it was.
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto have = files_.size(getPartFilename(target, static_cast<int>(i)));
    if (have.value_or(0) != ranges[i].to - ranges[i].from + 1) {
      return base::makeError("download incomplete: part " + std::to_string(i) +
                             " is missing bytes; the next run continues it");
    }
  }
  auto sink = files_.open(target, true, kTargetFileMode);
  if (!sink) return sink.error();
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    // Parts are read whole but one at a time, so memory holds one part rather than the full
    // content.
    auto part = files_.read(getPartFilename(target, static_cast<int>(i)));
    if (!part) return part.error();
    if (auto st = (*sink)->write(*part); !st) return st;
  }
  // Destroys the sink before the part files are removed. The removals' results are ignored, since
  // the target has been written by then and a leftover part doesn't fail the download.
  sink->reset();
  for (std::size_t i = 0; i < ranges.size(); ++i)
    (void)files_.remove(getPartFilename(target, static_cast<int>(i)));
  (void)files_.removeDir(getPartDir(target));
  return base::okStatus();
}

// Streams the body straight into the target, with no part files and no resuming. The sink and the
// copy are created inside onAnswer, once the status and length are accepted, so a refused answer
// doesn't truncate an existing target.
base::Status Downloader::singleDownload(const std::string& url, const std::string& target) {
  std::unique_ptr<FileSink> sink;
  std::optional<BodyCopy> copy;
  std::optional<std::uint64_t> announced;
  std::string answerError;
  auto onAnswer = [&](const HttpAnswer& answer) {
    if (answer.status != kStatusOk) {
      answerError = "the server answered status " + std::to_string(answer.status);
      return false;
    }
    announced = answer.contentLength;
    // An announced length is the exact cap for the body; without one, the configured maximum is.
    const std::uint64_t limit = announced.value_or(options_.maxBytes);
    if (limit > options_.maxBytes) {
      answerError = "the file is larger than the download limit";
      return false;
    }
    auto opened = files_.open(target, true, kTargetFileMode);
    if (!opened) {
      answerError = opened.message();
      return false;
    }
    sink = std::move(*opened);
    progress_.start(announced.value_or(0));  // 0: length not known
    copy.emplace(*sink, progress_, limit, options_.stopped);
    return true;
  };
  // Refuses body data until an accepted answer has set up the copy.
  auto onData = [&](base::ByteView data) { return copy && (*copy)(data); };
  auto st = http_.get(url, std::nullopt, onAnswer, onData);
  progress_.finish();
  // Own reasons are reported before the client's status, in the same order as transferError. An
  // empty copy after a successful get means onAnswer was never called.
  if (!answerError.empty()) return base::makeError(answerError);
  if (copy && !copy->error().empty()) return base::makeError(copy->error());
  if (!st) return st;
  if (!copy) return base::makeError("no answer from " + url);
  // The copy already refuses surplus bytes, so this catches a short body. Without an announced
  // length there is nothing to compare with, and the client's success is taken as the end.
  if (announced && copy->written() != *announced) return base::makeError("the download ended early");
  return base::okStatus();
}

}  // namespace vez::updatetools
