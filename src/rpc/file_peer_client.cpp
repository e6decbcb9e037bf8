#include "rpc/file_peer_client.hpp"

#include "base/logger.hpp"
#include "comnunication.grpc.pb.h"
#include "rpc/channel.hpp"
#include "rpc/status_text.hpp"

namespace vez::rpc {

int answerCode(int grpcCode, const std::string& message) {
  if (grpcCode == desk::kCodeBusy || message == desk::kBusyText) return desk::kCodeBusy;
  if (grpcCode == desk::kCodeCancel || message == desk::kCancelText) return desk::kCodeCancel;
  return grpcCode;
}

namespace {

using Stub = fs_grpc::FileService::Stub;
using Call = std::function<grpc::Status(Stub&, grpc::ClientContext&, desk::PeerAnswer&)>;

// One connection, one call; failures are logged as "<url> <what> <error>".
desk::PeerAnswer callPeer(const std::string& url, const char* rpcName, const Call& call) {
  auto channel = makeChannel(url);
  if (!channel) {
    base::logItems(url, "连接失败，错误：", channel.message());
    return {static_cast<int>(grpc::StatusCode::UNAVAILABLE), channel.message(), {}, false};
  }
  auto stub = fs_grpc::FileService::NewStub(*channel);
  grpc::ClientContext context;
  setCallDeadline(context);
  desk::PeerAnswer answer;
  grpc::Status status = call(*stub, context, answer);
  if (status.ok()) return answer;
  base::logItems(url, std::string("grpc功能") + rpcName + "调用错误：", statusText(status));
  return {answerCode(status.error_code(), status.error_message()), status.error_message(), {}, false};
}

void submit(base::BlockingPool& pool, std::string url, const char* rpcName, Call call, desk::PeerDone done) {
  pool.submit(
      [url = std::move(url), rpcName, call = std::move(call), done = std::move(done)]() -> base::Task {
        auto answer = callPeer(url, rpcName, call);
        return [answer = std::move(answer), done]() mutable { done(std::move(answer)); };
      });
}

// OnSendFile and OnCancel: a file descriptor in, Empty out.
using DescriptorMethod = grpc::Status (Stub::*)(grpc::ClientContext*, const fs_grpc::FileDescriptor&,
                                                fs_grpc::Empty*);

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
  submit(pool_, url, "OnSendFile", descriptorCall(descriptorJson, &Stub::OnSendFile), std::move(done));
}

void GrpcPeerCaller::download(const std::string& url, const std::string& path, const std::string& sliceJson,
                              desk::PeerDone done) {
  submit(
      pool_, url, "OnDownload",
      [path, sliceJson](Stub& stub, grpc::ClientContext& context, desk::PeerAnswer& answer) {
        fs_grpc::SliceDescriptor request;
        request.set_data(sliceJson);
        request.set_filename(path);
        fs_grpc::SliceData slice;
        auto status = stub.OnDownload(&context, request, &slice);
        answer.data.assign(slice.data().begin(), slice.data().end());
        return status;
      },
      std::move(done));
}

void GrpcPeerCaller::progress(const std::string& url, std::uint32_t value, std::uint32_t max,
                              const std::string& path, desk::PeerDone done) {
  submit(
      pool_, url, "OnProgress",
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
  submit(pool_, url, "OnCancel", descriptorCall(descriptorJson, &Stub::OnCancel), std::move(done));
}

void GrpcPeerCaller::testConnection(const std::string& url, desk::PeerDone done) {
  submit(
      pool_, url, "OnTestConnection",
      [](Stub& stub, grpc::ClientContext& context, desk::PeerAnswer& answer) {
        fs_grpc::Empty empty;
        fs_grpc::BoolResponse response;
        auto status = stub.OnTestConnection(&context, empty, &response);
        answer.value = response.value();
        return status;
      },
      std::move(done));
}

}  // namespace vez::rpc
