// In-memory files and an in-process fabric of desktops for the transfer tests:
// every call to a peer goes straight to that desktop's FileService and answers
// on the loop, as the real adapters do.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/timer_queue.hpp"
#include "desk/file_transfer.hpp"
#include "vez_test/fake_clock.hpp"

namespace vez::testing {

class MemoryFileAccess final : public desk::FileAccess {
 public:
  struct Entry {
    base::Bytes data;
    bool regular = true;
    std::int64_t reportedSize = -1;  // >= 0: what facts() claims instead of data.size()
  };
  std::map<std::string, Entry> files;
  bool failWrites = false;
  int reads = 0;  // readAt calls so far

  base::Result<desk::FileFacts> facts(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return base::makeError(path + ": no such file");
    auto size = it->second.reportedSize >= 0 ? it->second.reportedSize : std::int64_t(it->second.data.size());
    return desk::FileFacts{it->second.regular, size};
  }
  base::Result<base::Bytes> readAt(const std::string& path, std::int64_t offset,
                                   std::int64_t length) override {
    ++reads;
    auto it = files.find(path);
    if (it == files.end()) return base::makeError(path + ": no such file");
    if (!it->second.regular) return base::makeError(path + ": not a regular file");
    const auto& data = it->second.data;
    auto from = std::min<std::size_t>(offset, data.size());
    auto to = std::min<std::size_t>(from + length, data.size());
    return base::Bytes(data.begin() + from, data.begin() + to);
  }
  base::Status openForWrite(const std::string& path) override {
    files.try_emplace(path);
    return base::okStatus();
  }
  base::Status writeAt(const std::string& path, std::int64_t offset, base::ByteView bytes) override {
    if (failWrites) return base::makeError("disk full");
    auto& data = files[path].data;
    if (data.size() < offset + bytes.size()) data.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), data.begin() + offset);
    return base::okStatus();
  }
  base::Status truncate(const std::string& path, std::int64_t size) override {
    files[path].data.resize(size);
    return base::okStatus();
  }
};

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

class RecordingEvents final : public desk::EventSink {
 public:
  std::vector<RecordedEvent> events;
  void emit(std::string_view name, const nlohmann::json& payload) override {
    events.push_back({std::string(name), payload});
  }
  std::vector<nlohmann::json> named(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : events) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
};

// The answer a remote caller sees for a service answer: the codes the rpc
// adapter puts on the wire and the client reads back.
inline desk::PeerAnswer asPeerAnswer(desk::ServiceAnswer a) {
  using desk::ServiceCode;
  int code = 0;
  switch (a.code) {
    case ServiceCode::kOk:
      code = desk::kCodeOk;
      break;
    case ServiceCode::kBusy:
      code = desk::kCodeBusy;
      break;
    case ServiceCode::kCancel:
      code = desk::kCodeCancel;
      break;
    case ServiceCode::kInvalidArgument:
      code = 3;
      break;
    case ServiceCode::kPermissionDenied:
      code = 7;
      break;
    case ServiceCode::kFailed:
      code = 2;
      break;
  }
  return {code, a.message, std::move(a.data), a.value};
}

class DeskFabric;

// One desktop's calls to the others. Hooks let a test break the way between them.
class FabricCaller final : public desk::PeerCaller {
 public:
  FabricCaller(DeskFabric& fabric, std::string ownIp) : fabric_(fabric), ownIp_(std::move(ownIp)) {}
  void sendFile(const std::string& url, const std::string& json, desk::PeerDone done) override;
  void download(const std::string& url, const std::string& path, const std::string& json,
                desk::PeerDone done) override;
  void progress(const std::string& url, std::uint32_t value, std::uint32_t max, const std::string& path,
                desk::PeerDone done) override;
  void cancel(const std::string& url, const std::string& json, desk::PeerDone done) override;
  void testConnection(const std::string& url, desk::PeerDone done) override;

  int downloads = 0;  // slice requests made
  // Called with each slice answer before it is delivered (to corrupt or drop it).
  std::function<void(desk::PeerAnswer&, std::int64_t index)> onSlice;

 private:
  void call(const std::string& url, std::function<desk::ServiceAnswer(desk::FileService&)> handler,
            desk::PeerDone done);
  DeskFabric& fabric_;
  std::string ownIp_;
};

struct Desktop {
  Desktop(DeskFabric& fabric, base::Scheduler& loop, std::string ip);
  std::string ip;
  MemoryFileAccess files;
  RecordingEvents events;
  FabricCaller caller;
  desk::FileTransfer transfer;
};

class DeskFabric {
 public:
  FakeClock clock;
  base::TimerQueue loop{clock};
  bool down = false;  // every call fails as a lost connection

  Desktop& add(const std::string& ip) {
    desks_[ip] = std::make_unique<Desktop>(*this, loop, ip);
    return *desks_[ip];
  }
  desk::FileService* serviceAt(const std::string& url) {
    auto it = desks_.find(url.substr(0, url.rfind(':')));
    return it == desks_.end() ? nullptr : &it->second->transfer.service();
  }
  // Runs the loop, moving the clock to each next timer, until nothing is
  // left or the clock would pass limit (a sender that is down is retried
  // without end).
  void run(base::Duration limit = std::chrono::minutes(10)) {
    auto end = clock.now() + limit;
    while (true) {
      if (loop.runDue() > 0) continue;
      auto next = loop.nextDue();
      if (!next || *next > end) return;
      clock.advance(*next - clock.now());
    }
  }

 private:
  std::map<std::string, std::unique_ptr<Desktop>> desks_;
};

inline Desktop::Desktop(DeskFabric& fabric, base::Scheduler& loop, std::string ownIp)
    : ip(ownIp), caller(fabric, ownIp), transfer(loop, files, caller, events) {}

inline void FabricCaller::call(const std::string& url,
                               std::function<desk::ServiceAnswer(desk::FileService&)> handler,
                               desk::PeerDone done) {
  fabric_.loop.post([this, url, handler = std::move(handler), done = std::move(done)] {
    desk::FileService* service = fabric_.serviceAt(url);
    desk::PeerAnswer answer{14, "connection refused", {}, false};
    if (service && !fabric_.down) answer = asPeerAnswer(handler(*service));
    fabric_.loop.post(
        [answer = std::move(answer), done = std::move(done)]() mutable { done(std::move(answer)); });
  });
}

inline void FabricCaller::sendFile(const std::string& url, const std::string& json, desk::PeerDone done) {
  call(
      url, [json, ip = ownIp_](desk::FileService& s) { return s.OnSendFile(json, ip); }, std::move(done));
}
inline void FabricCaller::download(const std::string& url, const std::string& path, const std::string& json,
                                   desk::PeerDone done) {
  ++downloads;
  auto index = desk::JsonToSliceDescriptor(json)->Index;
  call(
      url, [json, path, ip = ownIp_](desk::FileService& s) { return s.OnDownload(json, path, ip); },
      [this, index, done = std::move(done)](desk::PeerAnswer answer) {
        if (onSlice) onSlice(answer, index);
        done(std::move(answer));
      });
}
inline void FabricCaller::progress(const std::string& url, std::uint32_t value, std::uint32_t max,
                                   const std::string& path, desk::PeerDone done) {
  call(
      url, [=, ip = ownIp_](desk::FileService& s) { return s.OnProgress(value, max, path, ip); },
      std::move(done));
}
inline void FabricCaller::cancel(const std::string& url, const std::string& json, desk::PeerDone done) {
  call(
      url, [json, ip = ownIp_](desk::FileService& s) { return s.OnCancel(json, ip); }, std::move(done));
}
inline void FabricCaller::testConnection(const std::string& url, desk::PeerDone done) {
  call(
      url, [](desk::FileService& s) { return s.OnTestConnection(); }, std::move(done));
}

// Bytes that differ from slice to slice, so a slice in the wrong place shows.
inline base::Bytes patternBytes(std::size_t size, unsigned seed = 1) {
  base::Bytes out(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return out;
}

}  // namespace vez::testing
