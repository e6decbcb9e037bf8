// The serving side of the file transfer: what this desktop answers when a peer
// offers a file (receiver), asks for a slice, reports progress or cancels
// (sender). Runs on the transfer's loop thread; the rpc adapter hops there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "desk/event_sink.hpp"
#include "desk/file_access.hpp"
#include "desk/file_descriptor.hpp"
#include "desk/file_peer.hpp"
#include "desk/slice_read_ahead.hpp"
#include "desk/transfer_state.hpp"

namespace vez::desk {

enum class ServiceCode { kOk, kBusy, kCancel, kInvalidArgument, kPermissionDenied, kFailed };

struct ServiceAnswer {
  ServiceCode code = ServiceCode::kOk;
  std::string message;
  base::Bytes data;    // OnDownload: the slice
  bool value = false;  // OnTestConnection
};

// callerIp is the address the call came from ("" when unknown); only the peer
// a file was offered to may fetch it, report on it or cancel it.
class FileService {
 public:
  using OfferListener = std::function<void(const FileDescriptor&)>;

  // Every collaborator must outlive the service.
  FileService(TransferState& state, FileAccess& files, EventSink& events, const base::Clock& clock);

  // Called after an offer was taken and shown (the headless receiver accepts it here).
  void setOfferListener(OfferListener listener) { offerListener_ = std::move(listener); }

  ServiceAnswer OnSendFile(const std::string& data, const std::string& callerIp);
  ServiceAnswer OnDownload(const std::string& data, const std::string& path, const std::string& callerIp);
  ServiceAnswer OnProgress(std::uint32_t value, std::uint32_t max, const std::string& path,
                           const std::string& callerIp);
  ServiceAnswer OnCancel(const std::string& data, const std::string& callerIp);
  ServiceAnswer OnTestConnection();

 private:
  ServiceAnswer cancelled(const std::string& path);

  TransferState& state_;
  FileAccess& files_;
  EventSink& events_;
  const base::Clock& clock_;
  OfferListener offerListener_;
  SliceReadAhead readAhead_;
};

}  // namespace vez::desk
