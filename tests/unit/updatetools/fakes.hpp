// In-memory seams of the updater: files, an HTTP server holding one file with
// scriptable misbehaviour, a sequential part runner and a scripted server.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "updatetools/download_seams.hpp"
#include "updatetools/update_client.hpp"

namespace vez::updatetools::fakes {

class MemoryDownloadFiles final : public DownloadFiles {
 public:
  std::map<std::string, base::Bytes> files;
  std::map<std::string, unsigned> modes;
  std::set<std::string> dirs;
  std::vector<std::string> removed;
  bool failLink = false;

  std::optional<std::uint64_t> size(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second.size();
  }
  base::Result<std::unique_ptr<FileSink>> open(const std::string& path, bool truncate,
                                               unsigned mode) override {
    if (truncate || !files.count(path)) {
      if (!files.count(path)) modes[path] = mode;
      files[path].clear();
    }
    return std::unique_ptr<FileSink>(std::make_unique<Sink>(files[path]));
  }
  base::Result<base::Bytes> read(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return base::makeError(path + ": no such file");
    return it->second;
  }
  base::Status makeDirs(const std::string& path, unsigned) override {
    dirs.insert(path);
    return base::okStatus();
  }
  base::Status remove(const std::string& path) override {
    if (files.erase(path)) removed.push_back(path);
    return base::okStatus();
  }
  base::Status removeDir(const std::string& path) override {
    for (const auto& [name, data] : files) {
      if (name.rfind(path + "/", 0) == 0) return base::makeError(path + ": not empty");
    }
    dirs.erase(path);
    removed.push_back(path + "/");
    return base::okStatus();
  }
  base::Status link(const std::string& from, const std::string& to) override {
    if (failLink) return base::makeError("link refused");
    if (!files.count(from) || files.count(to)) return base::makeError("cannot link " + from);
    files[to] = files[from];
    modes[to] = modes[from];
    return base::okStatus();
  }
  base::Status rename(const std::string& from, const std::string& to) override {
    auto it = files.find(from);
    if (it == files.end()) return base::makeError(from + ": no such file");
    files[to] = it->second;
    modes[to] = modes[from];
    files.erase(from);
    return base::okStatus();
  }
  base::Status chmod(const std::string& path, unsigned mode) override {
    if (!files.count(path)) return base::makeError(path + ": no such file");
    modes[path] = mode;
    return base::okStatus();
  }

 private:
  struct Sink final : FileSink {
    explicit Sink(base::Bytes& bytes) : bytes_(bytes) {}
    base::Status write(base::ByteView data) override {
      bytes_.insert(bytes_.end(), data.begin(), data.end());
      return base::okStatus();
    }
    base::Bytes& bytes_;
  };
};

// Serves body at every URL. Each fault is off by default.
class FakeHttp final : public HttpClient {
 public:
  base::Bytes body;
  bool acceptRanges = true;
  bool announceLength = true;
  int headStatus = 200;
  int getStatus = 0;                  // when nonzero, every GET answers this status with body
  bool ignoreRange = false;           // answer a ranged GET with 200 and the whole body
  std::size_t cutAfter = SIZE_MAX;    // end every body early after this many bytes
  std::size_t piece = 7;              // body bytes per onData call
  std::vector<std::string> requests;  // "HEAD", "GET", "GET 17-33"

  base::Result<HttpAnswer> head(const std::string&) override {
    requests.push_back("HEAD");
    HttpAnswer answer;
    answer.status = headStatus;
    if (acceptRanges) answer.acceptRanges = "bytes";
    if (announceLength) answer.contentLength = body.size();
    return answer;
  }

  base::Status get(const std::string&, std::optional<ByteRange> range,
                   const std::function<bool(const HttpAnswer&)>& onAnswer,
                   const std::function<bool(base::ByteView)>& onData) override {
    requests.push_back(range ? "GET " + std::to_string(range->from) + "-" + std::to_string(range->to)
                             : "GET");
    HttpAnswer answer;
    std::size_t from = 0;
    std::size_t to = body.size();  // exclusive
    if (getStatus != 0) {
      answer.status = getStatus;
    } else if (range && !ignoreRange) {
      if (range->from >= body.size()) {
        answer.status = 416;
        to = from;
      } else {
        answer.status = 206;
        from = range->from;
        to = std::min<std::size_t>(range->to + 1, body.size());
        answer.contentRange = "bytes " + std::to_string(from) + "-" + std::to_string(to - 1) + "/" +
                              std::to_string(body.size());
      }
    } else {
      answer.status = 200;
    }
    if (announceLength) answer.contentLength = to - from;
    if (!onAnswer(answer)) return base::makeError("stopped at the answer");
    const std::size_t end = cutAfter >= to - from ? to : from + cutAfter;
    for (std::size_t at = from; at < end; at += piece) {
      const std::size_t n = std::min(piece, end - at);
      if (!onData(base::ByteView(body).subspan(at, n))) return base::makeError("stopped in the body");
    }
    if (end < to) return base::makeError("connection closed early");
    return base::okStatus();
  }
};

class SequentialRunner final : public PartRunner {
 public:
  void runAll(std::vector<std::function<void()>> jobs) override {
    for (auto& job : jobs) job();
  }
};

// An update server whose answer and publication outcome the test sets.
class FakeUpdateClient final : public UpdateClient {
 public:
  std::string server = "127.0.0.1:8031";
  base::Result<ProgramInfo> offer = base::makeError("NOT_FOUND: nothing published");
  std::vector<ProgramInfo> received;
  std::size_t failSendAt = SIZE_MAX;  // index of the first message whose send fails
  base::Result<bool> answer = true;

  const std::string& address() const override { return server; }
  base::Result<ProgramInfo> CheckProgram(const std::string&) override { return offer; }
  base::Result<bool> PublishMessages(const std::function<bool(ProgramInfo&)>& next) override {
    ProgramInfo message;
    while (next(message)) {
      if (received.size() == failSendAt) return base::makeError("send failed");
      received.push_back(message);
    }
    return answer;
  }
};

inline base::Bytes pattern(std::size_t n, std::uint8_t seed = 1) {
  base::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 8));
  return out;
}

}  // namespace vez::updatetools::fakes
