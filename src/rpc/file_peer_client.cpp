/*
 * Runs file service calls to other peers on a worker pool and reports each outcome through a done
 * callback. Every public method packs its request into a Call and hands it to submit; a worker
 * then runs callPeer, which fetches the peer's channel, makes the call and turns the status into a
 * PeerAnswer. Channels are shared between calls and dropped only after failures that put the
 * connection in doubt.
 */
#include "rpc/file_peer_client.hpp"

#include "base/logger.hpp"
#include "comnunication.grpc.pb.h"
#include "rpc/channel.hpp"
#include "rpc/status_text.hpp"

namespace vez::rpc {

// Recognises busy and cancel by code or by exact text, so a peer that sends the text under another
// status code is still understood. Other codes pass through unchanged.
int answerCode(int grpcCode, const std::string& message) {
  if (grpcCode == desk::kCodeBusy || message == desk::kBusyText) return desk::kCodeBusy;
  if (grpcCode == desk::kCodeCancel || message == desk::kCancelText) return desk::kCodeCancel;
  return grpcCode;
}

namespace {

using Stub = fs_grpc::FileService::Stub;
using Call = std::function<grpc::Status(Stub&, grpc::ClientContext&, desk::PeerAnswer&)>;

// Codes that say the connection itself failed (or may have): the channel is
// dropped, so the next call connects afresh. Refusals of the service keep it.
bool connectionFailed(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::DEADLINE_EXCEEDED:
    case grpc::StatusCode::INTERNAL:
    case grpc::StatusCode::UNKNOWN:
      return true;
    default:
      return false;
  }
}

// One call over the peer's channel; failures are logged as "<url> <what> <error>".
desk::PeerAnswer callPeer(PeerChannels& channels, const std::string& url, const char* rpcName,
                          const Call& call) {
  // This runs on a worker because getting a channel may block, as the call itself does.
  auto channel = channels.get(url);
  if (!channel) {
    base::logItems(url, "连接失败，错误：", channel.message());
    // Reported with the code of an unreachable peer, so callers handle both alike. There is no
    // channel to drop here.
    return {static_cast<int>(grpc::StatusCode::UNAVAILABLE), channel.message(), {}, false};
  }
  auto stub = fs_grpc::FileService::NewStub(*channel);
  grpc::ClientContext context;
  setCallDeadline(context);
  desk::PeerAnswer answer;
  // The call fills answer as it goes. On failure that object is discarded and a new one is built
  // below, so partial data never reaches the caller.
  grpc::Status status = call(*stub, context, answer);
  if (status.ok()) return answer;
  base::logItems(url, std::string("grpc功能") + rpcName + "调用错误：", statusText(status));
  int code = answerCode(status.error_code(), status.error_message());
  // A code that answerCode changed means the service itself replied busy or cancelled, so the
  // connection works and is kept, even if the raw status was UNKNOWN. The failed channel is passed
  // along to say which one is meant.
  if (code == status.error_code() && connectionFailed(status.error_code())) channels.drop(url, *channel);
  return {code, status.error_message(), {}, false};
}

// Everything the worker needs is held by value or shared pointer, since the public method has
// returned by the time it runs. rpcName is a bare pointer and must outlive the work; the callers
// pass string literals.
void submit(base::BlockingPool& pool, std::shared_ptr<PeerChannels> channels, std::string url,
            const char* rpcName, Call call, desk::PeerDone done) {
  // A refused call answers as an unreachable peer, so the transfer that
  // waits for it frees its slot instead of waiting for ever.
  auto refused = [done] {
    // Both this path and the worker's need done, so each holds its own copy.
    done({static_cast<int>(grpc::StatusCode::UNAVAILABLE), "worker pool full", {}, false});
  };
  (void)pool.submit(
      [channels = std::move(channels), url = std::move(url), rpcName, call = std::move(call),
       done]() -> base::Task {
        auto answer = callPeer(*channels, url, rpcName, call);
        // The worker does not call done itself but returns it wrapped with the answer as a task,
        // leaving it to the pool to run.
        return [answer = std::move(answer), done]() mutable { done(std::move(answer)); };
      },
      std::move(refused));
}

// OnSendFile and OnCancel: a file descriptor in, Empty out.
using DescriptorMethod = grpc::Status (Stub::*)(grpc::ClientContext*, const fs_grpc::FileDescriptor&,
                                                fs_grpc::Empty*);

// Serves the two methods that share a signature; the member pointer picks which one is called. The
// JSON is copied into the closure because the call happens later on a worker.
Call descriptorCall(const std::string& descriptorJson, DescriptorMethod method) {
  return [descriptorJson, method](Stub& stub, grpc::ClientContext& context, desk::PeerAnswer&) {
    fs_grpc::FileDescriptor request;
    request.set_data(descriptorJson);
    fs_grpc::Empty empty;
    return (stub.*method)(&context, request, &empty);
  };
}

}  // namespace

void GrpcPeerCaller::sendFile(const std::string& url, const std::string& descriptorJson,
                              desk::PeerDone done) {
  submit(pool_, channels_, url, "OnSendFile", descriptorCall(descriptorJson, &Stub::OnSendFile),
         std::move(done));
}

void GrpcPeerCaller::download(const std::string& url, const std::string& path, const std::string& sliceJson,
                              desk::PeerDone done) {
  submit(
      pool_, channels_, url, "OnDownload",
      [path, sliceJson](Stub& stub, grpc::ClientContext& context, desk::PeerAnswer& answer) {
        // The slice to fetch travels as JSON, with the path beside it in its own field.
        fs_grpc::SliceDescriptor request;
        request.set_data(sliceJson);
        request.set_filename(path);
        fs_grpc::SliceData slice;
        auto status = stub.OnDownload(&context, request, &slice);
        // From pointers, not char iterators: one block copy, not a byte loop.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(slice.data().data());
        // Copied whatever the status: a failed call leaves its answer to be discarded by callPeer,
        // so no check is needed here.
        answer.data.assign(bytes, bytes + slice.data().size());
        return status;
      },
      std::move(done));
}

void GrpcPeerCaller::progress(const std::string& url, std::uint32_t value, std::uint32_t max,
                              const std::string& path, desk::PeerDone done) {
  // The reply is Empty, so the unnamed answer stays at its defaults and done learns only success
  // or the error code.
  submit(
      pool_, channels_, url, "OnProgress",
      [value, max, path](Stub& stub, grpc::ClientContext& context, desk::PeerAnswer&) {
        fs_grpc::ProgressInfo request;
        request.set_value(value);
        request.set_max(max);
        request.set_filename(path);
        fs_grpc::Empty empty;
        return stub.OnProgress(&context, request, &empty);
      },
      std::move(done));
}

void GrpcPeerCaller::cancel(const std::string& url, const std::string& descriptorJson, desk::PeerDone done) {
  submit(pool_, channels_, url, "OnCancel", descriptorCall(descriptorJson, &Stub::OnCancel), std::move(done));
}

void GrpcPeerCaller::testConnection(const std::string& url, desk::PeerDone done) {
  submit(
      pool_, channels_, url, "OnTestConnection",
      [](Stub& stub, grpc::ClientContext& context, desk::PeerAnswer& answer) {
        fs_grpc::Empty empty;
        fs_grpc::BoolResponse response;
        auto status = stub.OnTestConnection(&context, empty, &response);
        // The peer's own yes or no, separate from the call's status: a call can succeed and still
        // carry false.
        answer.value = response.value();
        return status;
      },
      std::move(done));
}

}  // namespace vez::rpc
