// Plain UDP sockets: the one place that creates and binds them for the
// node's endpoint, the STUN client and our STUN server.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "platform/posix/socket_address.hpp"

namespace vez::platform {

struct BoundSocket {
  int fd = -1;
  int family = 0;  // AF_INET6 (dual-stack) or AF_INET
  std::uint16_t port = 0;
};

// A non-blocking socket on every address and `port` (0: the system picks):
// dual-stack IPv6 where the system has it, else IPv4. receiveBufferBytes 0
// keeps the system default.
base::Result<BoundSocket> openUdpSocket(std::uint16_t port, int receiveBufferBytes = 0);

// A non-blocking socket bound to exactly `local` (its family decides).
base::Result<BoundSocket> bindUdpSocket(const SocketAddress& local, int receiveBufferBytes = 0);

// A server's socket on the IP literal `ip` (a --listen host) and `port`.
// The unspecified IPv6 address "::" listens dual-stack, as openUdpSocket;
// any other IPv6 address takes IPv6 alone.
base::Result<BoundSocket> listenUdpSocket(const std::string& ip, std::uint16_t port,
                                          int receiveBufferBytes = 0);

}  // namespace vez::platform
