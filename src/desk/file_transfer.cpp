#include "desk/file_transfer.hpp"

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

base::Result<FileDescriptor> FileTransfer::GetFileDescriptor(const std::string& ownAddress,
                                                             const std::string& sender,
                                                             const std::string& path) {
  auto facts = files_.facts(path);
  if (!facts) return facts.error();
  if (!facts->regular) return base::makeError(path + " is not a regular file");
  if (facts->size >= kMaxFileBytes) return base::makeError(path + " is 4 GiB or larger, too large to send");
  FileDescriptor d{path, lastPathElement(path), 0, "", sender, ownAddress, {}};
  // Slices are read a group at a time and hashed side by side.
  std::vector<base::Bytes> group;
  bool atEnd = false;
  while (!atEnd) {
    group.clear();
    std::int64_t offset = d.FileSize;
    while (group.size() < kHashGroup) {
      auto bytes = files_.readAt(path, offset, kSliceBytes);
      if (!bytes) return bytes.error();
      if (bytes->empty()) {
        atEnd = true;
        break;
      }
      offset += static_cast<std::int64_t>(bytes->size());
      if (offset >= kMaxFileBytes) return base::makeError(path + " grew to 4 GiB or more while it was read");
      atEnd = static_cast<std::int64_t>(bytes->size()) < kSliceBytes;
      group.push_back(std::move(*bytes));
      if (atEnd) break;
    }
    auto hashes = HashSM3Each(group);
    for (std::size_t i = 0; i < group.size(); ++i) {
      auto index = static_cast<std::int64_t>(d.DataInfo.size());
      auto n = static_cast<std::int64_t>(group[i].size());
      d.DataInfo[index] = {index, d.FileSize, n, std::move(hashes[i])};
      d.FileSize += n;
    }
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

void FileTransfer::ReceiveFile(const FileDescriptor& descriptor, const std::string& target,
                               Download::Done done) {
  if (state_.receiving) {
    // Slots, counter and flag are shared: one download at a time.
    base::logItems("ReceiveFile", descriptor.FileName, "refused: another download runs");
    done(false);
    return;
  }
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
  if (!state_.receiving) return;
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
