#include "desk/file_transfer.hpp"

#include <algorithm>
#include <optional>

#include "base/logger.hpp"

namespace vez::desk {

std::string peerUrl(const std::string& address, int port) {
  if (address.find(':') != std::string::npos) return "[" + address + "]:" + std::to_string(port);
  return address + ":" + std::to_string(port);
}

FileTransfer::FileTransfer(base::Scheduler& loop, FileAccess& files, PeerCaller& peer, EventSink& events,
                           int port)
    : loop_(loop),
      files_(files),
      peer_(peer),
      events_(events),
      port_(port),
      service_(state_, files, events, loop.clock()) {}

namespace {

// One group of a file being described: kHashGroup slices from its first
// offset on, fewer at the end of the file.
struct HashedGroup {
  std::vector<std::int64_t> lengths;
  std::vector<std::string> hashes;
  bool atEnd = false;  // the file ends in this group
  std::optional<base::Error> error;
};

HashedGroup hashGroup(FileAccess& files, const std::string& path, std::int64_t offset,
                      std::vector<base::Bytes>& buffers) {
  HashedGroup g;
  buffers.clear();
  while (buffers.size() < FileTransfer::kHashGroup) {
    auto bytes = files.readAt(path, offset, kSliceBytes);
    if (!bytes) {
      g.error = bytes.error();
      return g;
    }
    if (bytes->empty()) {
      g.atEnd = true;
      break;
    }
    offset += static_cast<std::int64_t>(bytes->size());
    if (offset >= kMaxFileBytes) {
      g.error = base::makeError(path + " grew to 4 GiB or more while it was read");
      return g;
    }
    g.lengths.push_back(static_cast<std::int64_t>(bytes->size()));
    g.atEnd = g.lengths.back() < kSliceBytes;
    buffers.push_back(std::move(*bytes));
    if (g.atEnd) break;
  }
  g.hashes = HashSM3Each(buffers);
  return g;
}

}  // namespace

base::Result<FileDescriptor> FileTransfer::GetFileDescriptor(const std::string& ownAddress,
                                                             const std::string& sender,
                                                             const std::string& path) {
  auto facts = files_.facts(path);
  if (!facts) return facts.error();
  if (!facts->regular) return base::makeError(path + " is not a regular file");
  if (facts->size >= kMaxFileBytes) return base::makeError(path + " is 4 GiB or larger, too large to send");
  FileDescriptor d{path, lastPathElement(path), 0, "", sender, ownAddress, {}};
  // Slices are read a group at a time and hashed side by side; with width w,
  // piece p takes groups p, p + w, p + 2w, ... until its file ends. The
  // groups are then joined in order up to the first one where the file
  // ended, so the slices are what reading one after the other gives.
  constexpr std::int64_t kGroupBytes = kSliceBytes * static_cast<std::int64_t>(kHashGroup);
  // No more pieces than the file has groups: one past them only finds the end.
  const auto groups = static_cast<std::size_t>(facts->size / kGroupBytes) + 1;
  const std::size_t width = std::clamp<std::size_t>(hashing_->width(), 1, groups);
  std::vector<std::vector<HashedGroup>> done(width);
  std::vector<std::function<void()>> pieces;
  for (std::size_t p = 0; p < width; ++p) {
    pieces.push_back([this, &path, &done, p, width] {
      std::vector<base::Bytes> buffers;
      for (std::size_t k = p;; k += width) {
        done[p].push_back(hashGroup(files_, path, static_cast<std::int64_t>(k) * kGroupBytes, buffers));
        if (done[p].back().atEnd || done[p].back().error) break;
      }
    });
  }
  hashing_->runAll(pieces);
  for (std::size_t k = 0;; ++k) {
    HashedGroup& g = done[k % width][k / width];
    if (g.error) return *g.error;
    for (std::size_t i = 0; i < g.lengths.size(); ++i) {
      auto index = static_cast<std::int64_t>(d.DataInfo.size());
      d.DataInfo[index] = {index, d.FileSize, g.lengths[i], std::move(g.hashes[i])};
      d.FileSize += g.lengths[i];
    }
    if (g.atEnd) break;
  }
  return d;
}

void FileTransfer::SendFile(const std::string& peerAddress, const FileDescriptor& descriptor, SendDone done) {
  state_.sendCancel.remove(descriptor.FilePath);
  // Served from the moment the receiver has the offer, which may be before
  // its answer is back here.
  state_.offered.add(descriptor, peerAddress);
  peer_.sendFile(peerUrl(peerAddress, port_), ToJson(descriptor),
                 [this, descriptor, peerAddress, done = std::move(done)](PeerAnswer answer) {
                   if (!answer.ok()) {
                     state_.offered.remove(descriptor.FilePath, peerAddress);
                     if (answer.code == kCodeBusy) events_.emit("TestConnection", kBusyText);
                     base::logItems("doSendFile 返回错误：", answer.message);
                     SendFailure failure{answer.code, answer.message};
                     done(&failure);
                     return;
                   }
                   auto now = loop_.clock().now();
                   state_.transferStart = now;
                   state_.lastProgress = {
                       0, static_cast<std::uint32_t>(descriptor.FileSize), descriptor.FileName, "", "", ""};
                   state_.sendMeter.restart(now, 0);
                   state_.progressCounter = 0;
                   state_.sending = true;
                   events_.emit("SendProgress", toJsonValue(state_.lastProgress));
                   events_.emit("RegisterSendTask", toJsonValue(descriptor));
                   done(nullptr);
                 });
}

void FileTransfer::CheckOffer(const FileDescriptor& descriptor, std::function<void(bool offered)> done) {
  auto first = descriptor.DataInfo.begin();
  if (first == descriptor.DataInfo.end()) {
    done(true);  // an empty file has no slice to ask for
    return;
  }
  // The sender answers a slice of a withdrawn file with kCodeCancel, before
  // it reads anything; any other answer means the offer stands.
  peer_.download(peerUrl(descriptor.FromIP, port_), descriptor.FilePath, ToJson(first->second),
                 [this, descriptor, done = std::move(done)](PeerAnswer answer) {
                   if (answer.code != kCodeCancel) {
                     done(true);
                     return;
                   }
                   base::logItems("ReceiveFile", descriptor.FileName, "withdrawn by the sender");
                   state_.awaiting.remove(descriptor.FilePath, descriptor.FromIP);
                   events_.emit("CancelReceive", descriptor.FileName);
                   done(false);
                 });
}

void FileTransfer::ReceiveFile(const FileDescriptor& descriptor, const std::string& target,
                               Download::Done done) {
  if (state_.receiving) {
    // Slots, counter and flag are shared: one download at a time.
    base::logItems("ReceiveFile", descriptor.FileName, "refused: another download runs");
    done(false);
    return;
  }
  // Downloaded already, declined or withdrawn: taking it again would fetch
  // the whole file anew.
  if (!state_.awaiting.find(descriptor.FilePath, descriptor.FromIP)) {
    base::logItems("ReceiveFile", descriptor.FileName, "refused: not an offer waiting for an answer");
    done(false);
    return;
  }
  state_.awaiting.remove(descriptor.FilePath, descriptor.FromIP);
  ProgressInfo zero{0, static_cast<std::uint32_t>(descriptor.FileSize), descriptor.FileName, "", "", ""};
  events_.emit("ReceiveProgress", toJsonValue(zero));
  state_.transferStart = loop_.clock().now();
  DownloadDeps deps{loop_, files_, peer_, events_, state_};
  download_ = Download::start(deps, descriptor, peerUrl(descriptor.FromIP, port_), target, std::move(done));
}

void FileTransfer::CancelSend(const FileDescriptor& descriptor) {
  if (!state_.sending) return;
  base::logItems("取消发送：", descriptor.FileName);
  state_.sendCancel.insert(descriptor.FilePath);
  events_.emit("CancelSend", descriptor.FileName);
}

void FileTransfer::CancelReceive(const FileDescriptor& descriptor) {
  if (!state_.receiving) {
    // Declined before it was accepted: the sender would otherwise wait for ever.
    if (!state_.awaiting.find(descriptor.FilePath, descriptor.FromIP)) return;
    state_.awaiting.remove(descriptor.FilePath, descriptor.FromIP);
    base::logItems("拒绝接收：", descriptor.FileName);
    peer_.cancel(peerUrl(descriptor.FromIP, port_), ToJson(descriptor), [](PeerAnswer) {});
    events_.emit("CancelReceive", descriptor.FileName);
    return;
  }
  state_.receiveCancel.insert(descriptor.FilePath);
  peer_.cancel(peerUrl(descriptor.FromIP, port_), ToJson(descriptor), [](PeerAnswer) {});
}

void FileTransfer::TestConnection(const std::string& peerAddress) {
  events_.emit("TestConnection", "正在检测专用连线, 请稍侯......");
  peer_.testConnection(peerUrl(peerAddress, port_), [this](PeerAnswer answer) {
    events_.emit("TestConnection", answer.ok() && answer.value ? "✅连线成功!" : "❌连线失败!");
  });
}

}  // namespace vez::desk
