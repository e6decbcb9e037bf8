#include "rpc/file_service_host.hpp"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <grpcpp/grpcpp.h>

#include <future>
#include <memory>

#include "comnunication.grpc.pb.h"
#include "rpc/reply_budget.hpp"

namespace vez::rpc {

namespace {

constexpr std::chrono::seconds kShutdownGrace{5};
constexpr int kMaxStreamsPerConnection = 1000;
constexpr int kServerKeepAliveTimeMs = 30'000;
constexpr int kServerKeepAliveTimeoutMs = 29'000;
// A receiver asks for at most 6 slices at once; the rest is slack.
constexpr std::size_t kRepliesPerCaller = 8;

grpc::Status statusOf(const desk::ServiceAnswer& answer) {
  using desk::ServiceCode;
  switch (answer.code) {
    case ServiceCode::kOk:
      return grpc::Status::OK;
    // The program's own codes travel as they are; a receiving gRPC turns them
    // into UNKNOWN, so the client also knows them by their message.
    case ServiceCode::kBusy:
      return {static_cast<grpc::StatusCode>(desk::kCodeBusy), answer.message};
    case ServiceCode::kCancel:
      return {static_cast<grpc::StatusCode>(desk::kCodeCancel), answer.message};
    case ServiceCode::kInvalidArgument:
      return {grpc::StatusCode::INVALID_ARGUMENT, answer.message};
    case ServiceCode::kPermissionDenied:
      return {grpc::StatusCode::PERMISSION_DENIED, answer.message};
    case ServiceCode::kFailed:
      break;
  }
  return {grpc::StatusCode::UNKNOWN, answer.message};
}

// Slices and the progress reports after each are served by the callback API:
// such a call holds no thread while the loop runs it, and a slice's reply is
// built around its bytes (sliceReply).
using ServiceBase = fs_grpc::FileService::WithCallbackMethod_OnProgress<
    fs_grpc::FileService::WithRawCallbackMethod_OnDownload<fs_grpc::FileService::Service>>;

class FileServiceImpl final : public ServiceBase {
 public:
  FileServiceImpl(desk::FileService& service, LoopPoster post) : service_(service), post_(std::move(post)) {}

  grpc::Status OnSendFile(grpc::ServerContext* context, const fs_grpc::FileDescriptor* request,
                          fs_grpc::Empty*) override {
    std::string caller = callerAddress(context->peer());
    return statusOf(onLoop([&] { return service_.OnSendFile(request->data(), caller); }));
  }

  grpc::ServerUnaryReactor* OnDownload(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request,
                                       grpc::ByteBuffer* reply) override {
    auto* reactor = context->DefaultReactor();
    fs_grpc::SliceDescriptor slice;
    grpc::ByteBuffer parsed(*request);  // Deserialize empties the buffer it reads
    if (auto status = grpc::SerializationTraits<fs_grpc::SliceDescriptor>::Deserialize(&parsed, &slice);
        !status.ok()) {
      reactor->Finish(status);
      return reactor;
    }
    std::string caller = callerAddress(context->peer());
    budget_->admit(caller, [this, context, reactor, reply, slice = std::move(slice), caller]() mutable {
      post_([this, context, reactor, reply, slice = std::move(slice), caller = std::move(caller)] {
        // A call that waited for its place may have been given up meanwhile.
        if (context->IsCancelled()) {
          budget_->release(caller);
          reactor->Finish(grpc::Status::CANCELLED);
          return;
        }
        auto answer = service_.OnDownload(slice.data(), slice.filename(), caller);
        if (answer.code == desk::ServiceCode::kOk) {
          *reply =
              sliceReply(std::move(answer.data), [budget = budget_, caller] { budget->release(caller); });
        } else {
          budget_->release(caller);
        }
        reactor->Finish(statusOf(answer));
      });
    });
    return reactor;
  }

  grpc::ServerUnaryReactor* OnProgress(grpc::CallbackServerContext* context,
                                       const fs_grpc::ProgressInfo* request, fs_grpc::Empty*) override {
    return finishOnLoop(context, [this, value = request->value(), max = request->max(),
                                  path = request->filename(), caller = callerAddress(context->peer())] {
      return statusOf(service_.OnProgress(value, max, path, caller));
    });
  }

  grpc::Status OnCancel(grpc::ServerContext* context, const fs_grpc::FileDescriptor* request,
                        fs_grpc::Empty*) override {
    std::string caller = callerAddress(context->peer());
    return statusOf(onLoop([&] { return service_.OnCancel(request->data(), caller); }));
  }

  grpc::Status OnTestConnection(grpc::ServerContext*, const fs_grpc::Empty*,
                                fs_grpc::BoolResponse* answer) override {
    answer->set_value(service_.OnTestConnection().value);
    return grpc::Status::OK;
  }

 private:
  // Runs handler on the loop and finishes the callback call with its status
  // there; no thread waits. The call, its reactor and reply stay until Finish:
  // a shutting-down server waits for that, and the loop runs until the server
  // has shut down.
  grpc::ServerUnaryReactor* finishOnLoop(grpc::CallbackServerContext* context,
                                         std::function<grpc::Status()> handler) {
    auto* reactor = context->DefaultReactor();
    post_([reactor, handler = std::move(handler)] { reactor->Finish(handler()); });
    return reactor;
  }

  // Runs handler on the loop and waits for its answer; the references it
  // captures stay valid because this thread waits.
  desk::ServiceAnswer onLoop(const std::function<desk::ServiceAnswer()>& handler) {
    std::promise<desk::ServiceAnswer> answer;
    auto future = answer.get_future();
    post_([&] { answer.set_value(handler()); });
    return future.get();
  }

  desk::FileService& service_;
  LoopPoster post_;
  // Shared with the replies' release callbacks, which gRPC may run late.
  std::shared_ptr<ReplyBudget> budget_ = std::make_shared<ReplyBudget>(kRepliesPerCaller);
};

}  // namespace

grpc::ByteBuffer sliceReply(base::Bytes bytes, std::function<void()> released) {
  if (bytes.empty()) {  // proto3 leaves an empty field out
    if (released) released();
    return grpc::ByteBuffer(nullptr, 0);
  }
  // Field 1 of SliceData, length-delimited: its tag, the length as a varint.
  constexpr std::size_t kLongestVarint32 = 5;
  std::uint8_t head[1 + kLongestVarint32];
  head[0] = google::protobuf::internal::WireFormatLite::MakeTag(
      fs_grpc::SliceData::kDataFieldNumber,
      google::protobuf::internal::WireFormatLite::WIRETYPE_LENGTH_DELIMITED);
  std::uint8_t* end = google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(
      static_cast<std::uint32_t>(bytes.size()), head + 1);
  // gRPC owns the bytes from here and frees them once they are sent.
  struct Held {
    base::Bytes bytes;
    std::function<void()> released;
    ~Held() {
      if (released) released();
    }
  };
  auto held = std::make_unique<Held>();  // built in place: a copy would release twice
  held->bytes = std::move(bytes);
  held->released = std::move(released);
  grpc::Slice parts[2] = {
      grpc::Slice(head, static_cast<std::size_t>(end - head)),
      grpc::Slice(
          held->bytes.data(), held->bytes.size(), [](void* h) { delete static_cast<Held*>(h); }, held.get())};
  held.release();
  return grpc::ByteBuffer(parts, 2);
}

FileServiceHost::FileServiceHost(desk::FileService& service, LoopPoster post)
    : grpcService_(std::make_unique<FileServiceImpl>(service, std::move(post))) {}

FileServiceHost::~FileServiceHost() { shutdown(); }

base::Result<int> FileServiceHost::start(const std::string& listenAddress) {
  if (server_) return base::makeError("file service already started");
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort(listenAddress, grpc::InsecureServerCredentials(), &port);
  // A second desktop on the same machine must find the port taken.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, kMaxStreamsPerConnection);
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, kServerKeepAliveTimeMs);
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, kServerKeepAliveTimeoutMs);
  // Callers ping every 10 s, also between calls; do not answer that with GOAWAY.
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 5'000);
  builder.SetMaxReceiveMessageSize(kFileMessageBytes);
  builder.SetMaxSendMessageSize(kFileMessageBytes);
  builder.RegisterService(grpcService_.get());
  server_ = builder.BuildAndStart();
  if (!server_ || port == 0) {
    server_.reset();
    return base::makeError("cannot listen on " + listenAddress +
                           ": the port is in use or the address is not here");
  }
  return port;
}

void FileServiceHost::shutdown() {
  if (!server_) return;
  server_->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
  server_->Wait();
  server_.reset();
}

}  // namespace vez::rpc
