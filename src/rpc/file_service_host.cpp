#include "rpc/file_service_host.hpp"

#include <grpcpp/grpcpp.h>

#include <future>

#include "comnunication.grpc.pb.h"

namespace vez::rpc {

namespace {

constexpr std::chrono::seconds kShutdownGrace{5};
constexpr int kMaxStreamsPerConnection = 1000;
constexpr int kServerKeepAliveTimeMs = 30'000;
constexpr int kServerKeepAliveTimeoutMs = 29'000;
// Threads that stay to take calls. Each call waits on its thread until the
// loop has answered it, and a receiver keeps 6 slice calls and their progress
// reports in flight: with gRPC's default of 2, a thread was started and ended
// for nearly every call (thread starts and fresh stacks' page faults cost
// about a tenth of the sender's CPU).
constexpr int kKeptCallThreads = 16;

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

class FileServiceImpl final : public fs_grpc::FileService::Service {
 public:
  FileServiceImpl(desk::FileService& service, LoopPoster post) : service_(service), post_(std::move(post)) {}

  grpc::Status OnSendFile(grpc::ServerContext* context, const fs_grpc::FileDescriptor* request,
                          fs_grpc::Empty*) override {
    std::string caller = callerAddress(context->peer());
    return statusOf(onLoop([&] { return service_.OnSendFile(request->data(), caller); }));
  }

  grpc::Status OnDownload(grpc::ServerContext* context, const fs_grpc::SliceDescriptor* request,
                          fs_grpc::SliceData* answer) override {
    std::string caller = callerAddress(context->peer());
    auto result = onLoop([&] { return service_.OnDownload(request->data(), request->filename(), caller); });
    if (result.code == desk::ServiceCode::kOk) answer->set_data(result.data.data(), result.data.size());
    return statusOf(result);
  }

  grpc::Status OnProgress(grpc::ServerContext* context, const fs_grpc::ProgressInfo* request,
                          fs_grpc::Empty*) override {
    std::string caller = callerAddress(context->peer());
    return statusOf(onLoop(
        [&] { return service_.OnProgress(request->value(), request->max(), request->filename(), caller); }));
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
};

}  // namespace

std::string callerAddress(const std::string& peer) {
  auto colon = peer.find(':');
  if (colon == std::string::npos) return "";
  std::string scheme = peer.substr(0, colon);
  std::string rest = peer.substr(colon + 1);
  if (scheme == "ipv4") {
    auto port = rest.rfind(':');
    return port == std::string::npos ? "" : rest.substr(0, port);
  }
  if (scheme == "ipv6") {
    // Some gRPC versions escape the brackets.
    for (auto [from, to] : {std::pair{"%5B", "["}, std::pair{"%5D", "]"}}) {
      for (auto at = rest.find(from); at != std::string::npos; at = rest.find(from)) rest.replace(at, 3, to);
    }
    auto close = rest.find(']');
    if (rest.empty() || rest[0] != '[' || close == std::string::npos) return "";
    return rest.substr(1, close - 1);
  }
  return "";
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
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, kKeptCallThreads);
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
