#include "rpc/channel.hpp"

#include "rpc/resolve.hpp"

namespace vez::rpc {

base::Result<std::shared_ptr<grpc::Channel>> makeChannel(const std::string& address,
                                                         std::chrono::milliseconds idleTimeout) {
  auto target = resolveTarget(address);
  if (!target) return target.error();
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, kKeepAliveTimeMs);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, kKeepAliveTimeoutMs);
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  // Keep pinging an idle connection instead of stopping after two pings.
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  args.SetMaxSendMessageSize(kMaxMessageBytes);
  args.SetMaxReceiveMessageSize(kMaxMessageBytes);
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  if (idleTimeout.count() > 0)
    args.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, static_cast<int>(idleTimeout.count()));
  // A private subchannel pool: no connection is shared between channels.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  // Calls still carry the name the caller gave, as a name-based target would.
  args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, address);
  auto channel = grpc::CreateCustomChannel(*target, grpc::InsecureChannelCredentials(), args);
  if (!channel) return base::makeError("cannot create a gRPC channel for " + address);
  return channel;
}

void setCallDeadline(grpc::ClientContext& context) {
  context.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
}

}  // namespace vez::rpc
