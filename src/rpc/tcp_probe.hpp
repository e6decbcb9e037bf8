// Whether a TCP connection to "host:port" (or "[v6]:port") opens within the
// timeout; the connection is closed at once. Blocks for at most the timeout per
// resolved address plus name resolution.
#pragma once

#include <chrono>
#include <string>

namespace vez::rpc {

inline constexpr std::chrono::milliseconds kReachableTimeout{2000};

bool isTcpReachable(const std::string& address, std::chrono::milliseconds timeout = kReachableTimeout);

}  // namespace vez::rpc
