#include "desk/transfer_download.hpp"

#include <algorithm>

#include "base/logger.hpp"

namespace vez::desk {

std::shared_ptr<Download> Download::start(DownloadDeps deps, FileDescriptor descriptor, std::string url,
                                          std::string target, Done done) {
  std::shared_ptr<Download> d(
      new Download(deps, std::move(descriptor), std::move(url), std::move(target), std::move(done)));
  d->begin();
  return d;
}

Download::Download(DownloadDeps deps, FileDescriptor descriptor, std::string url, std::string target,
                   Done done)
    : deps_(deps),
      descriptor_(std::move(descriptor)),
      url_(std::move(url)),
      target_(std::move(target)),
      done_(std::move(done)) {
  next_ = descriptor_.DataInfo.begin();
}

void Download::begin() {
  deps_.state.receiving = true;
  if (auto opened = deps_.files.openForWrite(target_); !opened) {
    base::logItems("打开文件失败：", target_, opened.message());
    finished_ = true;
    deps_.state.receiving = false;
    done_(false);
    return;
  }
  // Slices from the target's present end on cannot be on disk (a new
  // target: none is); when its size is unknown, every slice is looked for.
  auto facts = deps_.files.facts(target_);
  diskBytes_ = facts ? facts->size : kMaxFileBytes;
  deps_.state.progressCounter = 0;
  meter_.restart(deps_.loop.clock().now(), 0);
  deps_.state.receiveCancel.remove(descriptor_.FilePath);
  pump();
}

void Download::pump() {
  startSlices();
  // Checked when the list is full, or when no answer is on its way that
  // could join it (end of file, or only retries waiting for their timer).
  if (!pending_.empty() && (pending_.size() >= kCheckBatch || awaiting_ == 0)) {
    checkPending();
    startSlices();  // wrong ones go out again first
  }
  bool noMore = stopped_ || (again_.empty() && next_ == descriptor_.DataInfo.end());
  if (running_ == 0 && pending_.empty() && noMore) finish();
}

void Download::startSlices() {
  while (!stopped_ && running_ < kSlots && (!again_.empty() || next_ != descriptor_.DataInfo.end())) {
    if (cancelled()) {
      stopped_ = true;
      notifyCancel();
      break;
    }
    ++running_;
    if (again_.empty()) {
      startSlice((next_++)->second);
      continue;
    }
    retryLater(again_.front().slice, again_.front().n);
    again_.pop_front();
  }
}

void Download::startSlice(const SliceDescriptor& slice) {
  std::uint32_t n = ++deps_.state.progressCounter;
  if (alreadyInPlace(slice)) {
    ++slicesDone_;
    bytesDone_ += static_cast<std::uint64_t>(slice.Length);
    // Ended from the loop, not from inside pump(): a long run of slices that
    // are all in place must not recurse.
    deps_.loop.post([self = shared_from_this()] { self->endTask(); });
    return;
  }
  fetch(slice, n);
}

bool Download::alreadyInPlace(const SliceDescriptor& slice) {
  if (slice.Offset >= diskBytes_) return false;
  if (slice.Index >= diskChecked_) checkOnDisk(slice);
  return onDisk_.erase(slice.Index) > 0;
}

// Reads up to kDiskBatch slices from first on and hashes them together. The
// slices after first have not started, so nothing writes them meanwhile; a
// slice that is not on disk ends the batch (on a fresh download, at once).
void Download::checkOnDisk(const SliceDescriptor& first) {
  std::vector<const SliceDescriptor*> read;
  std::vector<base::Bytes> bytes;
  for (auto it = descriptor_.DataInfo.find(first.Index);
       it != descriptor_.DataInfo.end() && bytes.size() < kDiskBatch; ++it) {
    auto got = deps_.files.readAt(target_, it->second.Offset, it->second.Length);
    if (!got || got->empty()) break;
    got->resize(static_cast<std::size_t>(it->second.Length), 0);
    read.push_back(&it->second);
    bytes.push_back(std::move(*got));
  }
  diskChecked_ = first.Index + static_cast<std::int64_t>(std::max<std::size_t>(read.size(), 1));
  auto hashes = HashSM3Each(bytes);
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (hashes[i] == read[i]->Hash) onDisk_.insert(read[i]->Index);
  }
}

void Download::fetch(const SliceDescriptor& slice, std::uint32_t n) {
  if (cancelled()) {
    deps_.events.emit("CancelReceive", descriptor_.FileName);
    endTask();
    return;
  }
  ++fetched_;
  ++awaiting_;
  deps_.peer.download(url_, descriptor_.FilePath, ToJson(slice),
                      [self = shared_from_this(), slice, n](PeerAnswer answer) {
                        self->onAnswer(slice, n, std::move(answer));
                      });
}

void Download::retryLater(const SliceDescriptor& slice, std::uint32_t n) {
  deps_.loop.after(kRetryDelay, [self = shared_from_this(), slice, n] { self->fetch(slice, n); });
}

void Download::onAnswer(const SliceDescriptor& slice, std::uint32_t n, PeerAnswer answer) {
  --awaiting_;
  if (answer.code == kCodeCancel) {
    deps_.state.receiveCancel.insert(descriptor_.FilePath);
    deps_.events.emit("CancelReceive", descriptor_.FileName);
    endTask();
    return;
  }
  if (cancelled()) {
    notifyCancel();
    deps_.events.emit("CancelReceive", descriptor_.FileName);
    endTask();
    return;
  }
  if (!answer.ok()) {
    base::debugItems(url_, "slice", slice.Index, "again:", answer.message);
    retryLater(slice, n);  // keeps its slot
    pump();                // answers held may now be all that is coming
    return;
  }
  // Held until checked with others; its slot goes to the next request now.
  pending_.push_back({slice, n});
  pendingBytes_.push_back(std::move(answer.data));
  endTask();
}

void Download::checkPending() {
  std::vector<Arrived> arrived = std::move(pending_);
  std::vector<base::Bytes> bytes = std::move(pendingBytes_);
  pending_.clear();
  pendingBytes_.clear();
  if (cancelled()) return;  // what a cancelled transfer holds is never written
  auto hashes = HashSM3Each(bytes);
  for (std::size_t i = 0; i < arrived.size(); ++i) {
    const Arrived& a = arrived[i];
    if (hashes[i] != a.slice.Hash) {
      base::debugItems(url_, "slice", a.slice.Index, "again: wrong data");
      again_.push_back(a);
      continue;
    }
    if (!store(a.slice, a.n, bytes[i])) return;
  }
}

// False when the write failed: the transfer is then cancelled on both sides.
bool Download::store(const SliceDescriptor& slice, std::uint32_t n, const base::Bytes& bytes) {
  if (auto written = deps_.files.writeAt(target_, slice.Offset, bytes); !written) {
    base::logItems("写入文件失败：", written.message());
    cancelReceive();
    return false;
  }
  ++slicesDone_;
  bytesDone_ += bytes.size();
  fetchedBytes_ += bytes.size();
  auto v = static_cast<std::uint32_t>(bytesDone_);
  auto max = static_cast<std::uint32_t>(descriptor_.FileSize);
  deps_.peer.progress(url_, v, max, descriptor_.FilePath, [](PeerAnswer) {});
  ProgressInfo record{v, max, descriptor_.FileName, "", "", ""};
  meter_.update(n, deps_.loop.clock().now(), fetchedBytes_, record);
  deps_.events.emit("ReceiveProgress", toJsonValue(record));
  return true;
}

void Download::cancelReceive() {
  deps_.state.receiveCancel.insert(descriptor_.FilePath);
  notifyCancel();
  deps_.events.emit("CancelReceive", descriptor_.FileName);
}

void Download::notifyCancel() {
  deps_.peer.cancel(url_, ToJson(descriptor_), [](PeerAnswer) {});
}

void Download::endTask() {
  --running_;
  pump();
}

void Download::finish() {
  if (finished_) return;
  finished_ = true;
  bool complete = false;
  if (slicesDone_ == descriptor_.DataInfo.size()) {
    auto size = static_cast<std::uint64_t>(descriptor_.FileSize);
    // A longer old file at the target would otherwise keep its tail and pass
    // as a complete transfer.
    if (auto cut = deps_.files.truncate(target_, descriptor_.FileSize); !cut) {
      base::logItems("写入文件失败：", cut.message());
    } else if (bytesDone_ >= size) {
      auto max = static_cast<std::uint32_t>(size);
      deps_.peer.progress(url_, max, max, descriptor_.FilePath, [](PeerAnswer) {});
      ProgressInfo done{max, max, descriptor_.FileName, "", "", ""};
      meter_.finish(deps_.loop.clock().now(), fetchedBytes_, done);
      deps_.events.emit("ReceiveProgress", toJsonValue(done));
      complete = bytesDone_ == size;
    }
  } else {
    notifyCancel();
  }
  deps_.state.receiving = false;
  done_(complete);
}

}  // namespace vez::desk
