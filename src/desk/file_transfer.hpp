// File transfer of one desktop: the file service it serves, and the operations
// the page (or the headless words) start: offer a file, receive an offered
// file, cancel either side, test a peer. Everything runs on one loop thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/fork_join.hpp"
#include "base/result.hpp"
#include "base/scheduler.hpp"
#include "desk/event_sink.hpp"
#include "desk/file_access.hpp"
#include "desk/file_peer.hpp"
#include "desk/file_service.hpp"
#include "desk/transfer_download.hpp"
#include "desk/transfer_state.hpp"

namespace vez::desk {

struct SendFailure {
  int code = 0;  // kCodeBusy when the receiver is busy
  std::string message;
};

class FileTransfer {
 public:
  // Slices read and hashed together while describing a file (4 MiB).
  static constexpr std::size_t kHashGroup = 16;

  using SendDone = std::function<void(const SendFailure* failure)>;

  // Collaborators must outlive the transfer. port is the file-service port of
  // peers (kFileServicePort outside tests).
  FileTransfer(base::Scheduler& loop, FileAccess& files, PeerCaller& peer, EventSink& events,
               int port = kFileServicePort);

  FileService& service() { return service_; }
  // The port peers serve on, once known (tests run both ends on one host).
  void setPeerPort(int port) { port_ = port; }
  // Where the hashing of GetFileDescriptor runs (default: on the calling
  // thread); its pieces call the FileAccess's readAt side by side. work must
  // outlive the transfer.
  void setHashing(base::ForkJoin& work) { hashing_ = &work; }
  const TransferState& state() const { return state_; }

  // Describes the file at path (slices and their SM3 hashes). Refuses what is
  // not a regular file and files of kMaxFileBytes or more. Touches no
  // transfer state, so it may run on any thread.
  base::Result<FileDescriptor> GetFileDescriptor(const std::string& ownAddress, const std::string& sender,
                                                 const std::string& path);
  // Offers descriptor to the desktop at peerAddress; done gets nullptr once
  // the offer was taken. From then on this desktop serves the file's slices
  // to that peer only.
  void SendFile(const std::string& peerAddress, const FileDescriptor& descriptor, SendDone done);
  // Asks the sender whether descriptor is still offered (not withdrawn);
  // an offer withdrawn is forgotten and shown as cancelled. done runs on the loop.
  void CheckOffer(const FileDescriptor& descriptor, std::function<void(bool offered)> done);
  // Downloads an offered file into target; done tells whether all of it
  // arrived. Only an offer that waits for an answer is taken, and only once.
  void ReceiveFile(const FileDescriptor& descriptor, const std::string& target, Download::Done done);
  void CancelSend(const FileDescriptor& descriptor);
  // Cancels the download of descriptor, or declines it while it waits to be
  // accepted; both tell the sender.
  void CancelReceive(const FileDescriptor& descriptor);
  void TestConnection(const std::string& peerAddress);

 private:
  base::Scheduler& loop_;
  FileAccess& files_;
  PeerCaller& peer_;
  EventSink& events_;
  int port_;
  base::InlineForkJoin inlineHashing_;
  base::ForkJoin* hashing_ = &inlineHashing_;
  TransferState state_;
  FileService service_;
  std::shared_ptr<Download> download_;
};

}  // namespace vez::desk
