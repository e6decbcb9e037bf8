/*
 * Answers the calls of peer desktops and records both directions of a transfer in the shared
 * TransferState. An incoming offer is decoded, checked, stored as awaiting and shown through
 * events_. On the sending side, progress and cancel calls must match an entry of state_.offered
 * for the caller's address, and so must a slice request unless the file was withdrawn, which is
 * answered first. Slices come through readAhead_, which is told to drop a path once its transfer
 * completes or is cancelled.
 */
#include "desk/file_service.hpp"

#include "base/logger.hpp"
#include "desk/file_peer.hpp"

namespace vez::desk {

namespace {

ServiceAnswer fail(ServiceCode code, std::string message) { return {code, std::move(message), {}, false}; }

const char* kNotOffered = "this file was not offered to you";

}  // namespace

FileService::FileService(TransferState& state, FileAccess& files, EventSink& events, const base::Clock& clock)
    : state_(state), files_(files), events_(events), clock_(clock) {}

// The path stays in sendCancel, so later slice calls get this answer too, until
// FileTransfer::SendFile offers the file again and removes it.
ServiceAnswer FileService::cancelled(const std::string& path) {
  readAhead_.drop(path);
  events_.emit("CancelSend", path);
  return fail(ServiceCode::kCancel, kCancelText);
}

ServiceAnswer FileService::OnSendFile(const std::string& data, const std::string& callerIp) {
  if (state_.receiving) return fail(ServiceCode::kBusy, kBusyText);
  auto decoded = JsonToFileDescriptor(data);
  if (!decoded) {
    base::logItems("JsonToFileDescriptor", decoded.message());
    return fail(ServiceCode::kInvalidArgument, "file descriptor: " + decoded.message());
  }
  FileDescriptor d = std::move(*decoded);
  if (auto checked = checkOffer(d); !checked) {
    base::logItems("OnSendFile", callerIp, checked.message());
    return fail(ServiceCode::kInvalidArgument, "file descriptor: " + checked.message());
  }
  // A peer's name must not carry a directory into the receiver's save dialog.
  d.FileName = lastPathElement(d.FileName);
  d.FileSizeDesp = fileSizeText(d.FileSize);
  // The address the call came from wins over the one written in the descriptor, because FromIP
  // becomes the key in awaiting and the target of later download and cancel calls.
  if (!callerIp.empty()) d.FromIP = callerIp;
  state_.awaiting.add(d, d.FromIP);
  events_.emit("SendFile", toJsonValue(d));
  // The progress fields are 32 bits wide, so the cast keeps the size only below 4 GiB.
  ProgressInfo zero{0, static_cast<std::uint32_t>(d.FileSize), d.FileName, "", "", ""};
  events_.emit("ReceiveProgress", toJsonValue(zero));
  if (offerListener_) offerListener_(d);
  return {};
}

ServiceAnswer FileService::OnDownload(const std::string& data, const std::string& path,
                                      const std::string& callerIp) {
  // Tested before the data is decoded: FileTransfer::CheckOffer recognises a withdrawn offer by
  // the cancel code alone and takes other answers as a standing offer.
  if (state_.sendCancel.contains(path)) return cancelled(path);
  auto slice = JsonToSliceDescriptor(data);
  if (!slice) {
    base::logItems("JsonToSliceDescriptor", slice.message());
    return fail(ServiceCode::kInvalidArgument, "slice descriptor: " + slice.message());
  }
  const auto* offer = state_.offered.find(path, callerIp);
  if (!offer) {
    base::logItems("OnDownload", callerIp, "refused:", path);
    return fail(ServiceCode::kPermissionDenied, kNotOffered);
  }
  auto offered = offer->descriptor.DataInfo.find(slice->Index);
  // A known index is not enough; the request as a whole must equal the slice recorded in the
  // offer.
  if (offered == offer->descriptor.DataInfo.end() || !(offered->second == *slice)) {
    base::logItems("OnDownload", callerIp, "refused slice", slice->Index, "of", path);
    return fail(ServiceCode::kInvalidArgument, "the slice is not one of the offered file");
  }
  // Checked against the offered hash before it is served: a file changed
  // since the offer fails here instead of arriving corrupt.
  auto bytes = readAhead_.take(files_, offer->descriptor, *slice);
  if (!bytes) return fail(ServiceCode::kFailed, bytes.message());
  return {ServiceCode::kOk, "", std::move(*bytes), false};
}

ServiceAnswer FileService::OnProgress(std::uint32_t value, std::uint32_t max, const std::string& path,
                                      const std::string& callerIp) {
  auto* offer = state_.offered.find(path, callerIp);
  if (!offer) return fail(ServiceCode::kPermissionDenied, kNotOffered);
  // The receiver's reports travel over several calls at once and can arrive
  // out of order; an older one must not replace the final one on screen.
  if (value < offer->reported) {
    base::debugItems("OnProgress", callerIp, "older report", value, "of", path);
    return {};
  }
  offer->reported = value;
  std::uint32_t n = ++state_.progressCounter;
  // TotalTime starts from the last stored record, so the elapsed time stays on screen between two
  // refreshes.
  ProgressInfo record{value, max, lastPathElement(path), "", state_.lastProgress.TotalTime, ""};
  auto now = clock_.now();
  if (n % SpeedMeter::kEvery == 0) record.TotalTime = elapsedText(now - state_.transferStart);
  // The last report shows the whole transfer's time and average speed.
  if (value >= max) {
    state_.sendMeter.finish(now, value, record);
  } else {
    state_.sendMeter.update(n, now, value, record);
  }
  if (n % SpeedMeter::kEvery == 0) state_.lastProgress = record;
  events_.emit("SendProgress", toJsonValue(record));
  // Once this is false, FileTransfer::CancelSend returns without doing anything.
  state_.sending = value < max;
  if (value >= max) readAhead_.drop(path);
  return {};
}

ServiceAnswer FileService::OnCancel(const std::string& data, const std::string& callerIp) {
  // Empty data is answered with kOk and changes nothing.
  if (data.empty()) return {};
  auto d = JsonToFileDescriptor(data);
  if (!d) {
    base::logItems("JsonToFileDescriptor", d.message());
    return fail(ServiceCode::kInvalidArgument, "file descriptor: " + d.message());
  }
  if (!state_.offered.find(d->FilePath, callerIp)) return fail(ServiceCode::kPermissionDenied, kNotOffered);
  events_.emit("CancelSend", d->FileName);
  // From here on OnDownload answers this path with kCancel, although the entry in offered stays.
  state_.sendCancel.insert(d->FilePath);
  readAhead_.drop(d->FilePath);
  return {};
}

// Both kOk and a true value are needed: FileTransfer::TestConnection shows success only when it
// gets the two together.
ServiceAnswer FileService::OnTestConnection() { return {ServiceCode::kOk, "", {}, true}; }

}  // namespace vez::desk
