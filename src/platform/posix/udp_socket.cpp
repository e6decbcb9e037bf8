/*
 * Creates UDP sockets and hands each back as a descriptor with its family and the port it really
 * got. The entry points differ in how they choose the local address and in whether an IPv6 socket
 * also takes IPv4 traffic; successful paths end in bindOn, which sizes the buffer, binds and reads
 * the port back. The caller owns the returned descriptor, while a failed bind closes it before the
 * error is returned.
 */
#include "platform/posix/udp_socket.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/ip_address.hpp"

namespace vez::platform {

namespace {

std::uint16_t portOf(const SocketAddress& address) {
  return ntohs(address.storage.ss_family == AF_INET6
                   ? reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_port
                   : reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port);
}

base::Result<BoundSocket> bindOn(int fd, int family, const SocketAddress& local, int receiveBufferBytes) {
  if (receiveBufferBytes > 0) requestReceiveBuffer(fd, receiveBufferBytes);
  if (::bind(fd, local.get(), local.length) != 0) {
    // Saved before close, which may overwrite errno and so change the reason reported below.
    const int error = errno;
    ::close(fd);
    return base::makeError(fmt::format("bind udp port {}: {}", portOf(local), std::strerror(error)));
  }
  // With port 0 the system picks the port during bind, so the real number must be read back from
  // the socket.
  SocketAddress bound;
  bound.length = sizeof bound.storage;
  getsockname(fd, bound.get(), &bound.length);
  return BoundSocket{fd, family, portOf(bound)};
}

}  // namespace

base::Result<BoundSocket> openUdpSocket(std::uint16_t port, int receiveBufferBytes) {
  int family = AF_INET6;
  int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // Only a missing IPv6 stack leads to IPv4; running out of descriptors, for one, is returned as
  // an error.
  if (fd < 0 && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
    family = AF_INET;  // no IPv6 on this host
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) return base::makeError(fmt::format("udp socket: {}", std::strerror(errno)));
  SocketAddress local;
  if (family == AF_INET6) {
    int off = 0;
    // Has to come before bind: Linux refuses to change this option on a bound socket.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);  // stays IPv6-only where refused
    auto* six = reinterpret_cast<sockaddr_in6*>(&local.storage);
    six->sin6_family = AF_INET6;
    six->sin6_addr = in6addr_any;
    six->sin6_port = htons(port);
    local.length = sizeof(sockaddr_in6);
  } else {
    auto* four = reinterpret_cast<sockaddr_in*>(&local.storage);
    four->sin_family = AF_INET;
    four->sin_addr.s_addr = htonl(INADDR_ANY);
    four->sin_port = htons(port);
    local.length = sizeof(sockaddr_in);
  }
  return bindOn(fd, family, local, receiveBufferBytes);
}

base::Result<BoundSocket> bindUdpSocket(const SocketAddress& local, int receiveBufferBytes) {
  const int family = local.storage.ss_family;
  const int fd = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::makeError(fmt::format("udp socket: {}", std::strerror(errno)));
  if (family == AF_INET6) {
    int on = 1;
    // Taking IPv6 alone leaves the same port number free for a separate IPv4 socket.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  return bindOn(fd, family, local, receiveBufferBytes);
}

base::Result<BoundSocket> listenUdpSocket(const std::string& ip, std::uint16_t port, int receiveBufferBytes) {
  const auto literal = net::IPAddress::parse(ip);
  if (!literal) return base::makeError(fmt::format("\"{}\" is not an IP address to listen on", ip));
  // The brackets keep the address's own colons apart from the port's: ::1 and 5000 give
  // [::1]:5000.
  const std::string text =
      literal->isV4() ? fmt::format("{}:{}", ip, port) : fmt::format("[{}]:{}", ip, port);
  auto bound = [&]() -> base::Result<BoundSocket> {
    if (!literal->isV4() && literal->isUnspecified()) return openUdpSocket(port, receiveBufferBytes);
    auto address = numericAddress(text, literal->isV4() ? AF_INET : AF_INET6);
    if (!address) return address.error();
    return bindUdpSocket(*address, receiveBufferBytes);
  }();
  if (!bound) return base::makeError(fmt::format("cannot listen on UDP {}: {}", text, bound.message()));
  return bound;
}

}  // namespace vez::platform
