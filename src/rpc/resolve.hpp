// Server names resolved the way every other program on the machine resolves
// them (the system resolver: hosts file, then DNS), so that gRPC is only ever
// handed numeric addresses. Resolution blocks: call it where the gRPC call
// itself runs (worker pool or start-up), once per call.
#pragma once

#include <string>

#include "base/result.hpp"

namespace vez::rpc {

struct HostPort {
  std::string host;  // without IPv6 brackets
  std::string port;
};

// "host:port" or "[v6]:port"; an error when the host or the port is missing.
base::Result<HostPort> splitHostPort(const std::string& address);

// The gRPC target for address: "ipv4:a.b.c.d:port" or "ipv6:[addr]:port",
// every address the name has, comma-separated and in the resolver's order.
// The error names the host and the resolver's reason.
base::Result<std::string> resolveTarget(const std::string& address);

}  // namespace vez::rpc
