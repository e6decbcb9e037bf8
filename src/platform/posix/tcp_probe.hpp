// Reachability probe: can a TCP connection to "host:port" be opened within
// the time limit? The connection is closed at once.
#pragma once

#include <chrono>
#include <string>

namespace vez::platform {

bool tcpReachable(const std::string& address, std::chrono::milliseconds timeout);

}  // namespace vez::platform
