// The client settings every gRPC call of the node shares: plaintext, keep-alive
// pings every 10 s (also with no call active) that give up after 30 s, 400 MiB
// message limits, no retries. Most callers make one channel per call and drop
// it when the call ends, which closes the connection; the desktop's peer
// client keeps one per peer (peer_channels.hpp).
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace vez::rpc {

inline constexpr std::chrono::seconds kCallDeadline{10};
inline constexpr int kKeepAliveTimeMs = 10'000;
inline constexpr int kKeepAliveTimeoutMs = 30'000;
inline constexpr int kMaxMessageBytes = 419'430'400;  // 400 MiB

// A channel to "host:port". The host is resolved here by the system resolver
// (blocking, once per channel), so gRPC gets numeric addresses only. The error
// says why: the name does not resolve, or gRPC cannot make the channel.
// idleTimeout above zero closes the connection after that long without calls
// (the channel reconnects at its next call).
base::Result<std::shared_ptr<grpc::Channel>> makeChannel(const std::string& address,
                                                         std::chrono::milliseconds idleTimeout = {});

// A client context whose deadline is kCallDeadline from now.
void setCallDeadline(grpc::ClientContext& context);

}  // namespace vez::rpc
