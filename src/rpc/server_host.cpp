/*
 * Collects services, then builds one server that listens for all of them. Services and the request
 * limit must be set before start(), which reads them once. The host owns the services, while the
 * running server only points to them, so the destructor shuts the server down before the members
 * go.
 */
#include "rpc/server_host.hpp"

#include "rpc/channel.hpp"
#include "rpc/config_service.hpp"

namespace vez::rpc {

ServerHost::ServerHost() = default;

ServerHost::~ServerHost() { shutdown(); }

void ServerHost::addConfigService(ConfigHandler& handler) { services_.push_back(makeConfigService(handler)); }

void ServerHost::addService(std::unique_ptr<grpc::Service> service) {
  services_.push_back(std::move(service));
}

base::Result<int> ServerHost::start(const std::string& listenAddress) {
  if (server_) return base::makeError("server already started");
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort(listenAddress, grpc::InsecureServerCredentials(), &port);
  // Without this a second server could bind the same port and share its calls.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // Nodes ping every 10 s even between calls; do not answer that with GOAWAY.
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  // Half the keep-alive time, so that a ping arriving a little early is not counted as one too
  // many.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, kKeepAliveTimeMs / 2);
  builder.SetMaxReceiveMessageSize(maxRequestBytes_);
  builder.SetMaxSendMessageSize(kMaxMessageBytes);
  for (auto& service : services_) builder.RegisterService(service.get());
  server_ = builder.BuildAndStart();
  // A failed bind leaves port at 0. Dropping the server lets start() be tried again.
  if (!server_ || port == 0) {
    server_.reset();
    return base::makeError("cannot listen on " + listenAddress +
                           ": the address is not valid here or the port is already in use");
  }
  return port;
}

void ServerHost::shutdown() {
  // Makes a second call harmless, such as the destructor's after an explicit shutdown().
  if (!server_) return;
  server_->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
  server_->Wait();
  server_.reset();
}

}  // namespace vez::rpc
