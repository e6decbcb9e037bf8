// One download: the receiver pulls the slices of an offered file from the
// sender, at most kSlots requests at a time, keeps slices already on disk,
// retries a failed or wrong slice every kRetryDelay until it arrives or the
// transfer is cancelled, and reports progress to both pages. Answers are
// checked in batches of up to kCheckBatch (SM3 side by side costs about what
// one slice does, up to the engine's 16 lanes) and written once checked.
// Runs on the loop thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/scheduler.hpp"
#include "desk/event_sink.hpp"
#include "desk/file_access.hpp"
#include "desk/file_descriptor.hpp"
#include "desk/file_peer.hpp"
#include "desk/transfer_state.hpp"

namespace vez::desk {

struct DownloadDeps {
  base::Scheduler& loop;
  FileAccess& files;
  PeerCaller& peer;
  EventSink& events;
  TransferState& state;
};

class Download : public std::enable_shared_from_this<Download> {
 public:
  static constexpr std::size_t kSlots = 6;
  // Answers held and checked together: more than kSlots, since a slot is
  // free again as soon as its answer is in. 4 MiB at most.
  static constexpr std::size_t kCheckBatch = 16;
  static constexpr std::chrono::milliseconds kRetryDelay{100};
  // Slices already on disk read and hashed together when a download resumes.
  static constexpr std::size_t kDiskBatch = 16;
  using Done = std::function<void(bool complete)>;

  // deps must outlive the download; done runs once, on the loop.
  static std::shared_ptr<Download> start(DownloadDeps deps, FileDescriptor descriptor, std::string url,
                                         std::string target, Done done);

  std::uint64_t slicesFetched() const { return fetched_; }

 private:
  struct Arrived {
    SliceDescriptor slice;
    std::uint32_t n = 0;  // the slice's place in the progress count
  };

  Download(DownloadDeps deps, FileDescriptor descriptor, std::string url, std::string target, Done done);
  void begin();
  void pump();
  void startSlices();
  void startSlice(const SliceDescriptor& slice);
  bool alreadyInPlace(const SliceDescriptor& slice);
  void checkOnDisk(const SliceDescriptor& first);
  void fetch(const SliceDescriptor& slice, std::uint32_t n);
  void retryLater(const SliceDescriptor& slice, std::uint32_t n);
  void onAnswer(const SliceDescriptor& slice, std::uint32_t n, PeerAnswer answer);
  void checkPending();
  bool store(const SliceDescriptor& slice, std::uint32_t n, const base::Bytes& bytes);
  void endTask();
  void finish();
  bool cancelled() const { return deps_.state.receiveCancel.contains(descriptor_.FilePath); }
  void notifyCancel();
  void cancelReceive();

  DownloadDeps deps_;
  FileDescriptor descriptor_;
  std::string url_;
  std::string target_;
  Done done_;
  std::map<std::int64_t, SliceDescriptor>::const_iterator next_;
  std::size_t running_ = 0;   // slots taken: requests out, retries waiting, slices found on disk
  std::size_t awaiting_ = 0;  // requests whose answer has not come
  // Whole answers not yet checked, at most kCheckBatch; their bytes apart so that
  // HashSM3Each takes them as they are.
  std::vector<Arrived> pending_;
  std::vector<base::Bytes> pendingBytes_;
  // Checked and wrong, waiting for a slot to be fetched again (before any new slice).
  std::deque<Arrived> again_;
  // Slices below diskChecked_ were read from disk ahead; onDisk_ holds those
  // that matched and have not been started yet (at most kDiskBatch).
  std::int64_t diskChecked_ = 0;
  // The target's size when the download began: no slice from there on is on disk.
  std::int64_t diskBytes_ = 0;
  std::set<std::int64_t> onDisk_;
  bool stopped_ = false;  // no further slices start
  bool finished_ = false;
  std::uint64_t slicesDone_ = 0;
  std::uint64_t bytesDone_ = 0;
  std::uint64_t fetchedBytes_ = 0;  // of bytesDone_, what crossed the network
  std::uint64_t fetched_ = 0;
  SpeedMeter meter_;
};

}  // namespace vez::desk
