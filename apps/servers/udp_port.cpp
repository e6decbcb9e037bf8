/*
 * Carries framed messages over one non-blocking UDP socket. On the way in, drain reads datagrams,
 * passes them through the reassembly state kept in the object, and calls the handler once a
 * message is complete. On the way out, sendTo parses the address text, converts it to the socket's
 * family and sends each framed piece as one datagram. The sender text given to the handler has the
 * ip:port form that sendTo parses.
 */
#include "udp_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/logger.hpp"
#include "net/ip_address.hpp"
#include "platform/posix/socket_address.hpp"
#include "udp/receive.hpp"
#include "wire/ip_port_address.hpp"

namespace vez::servers {

namespace {

// 8 << 20 is 8388608 bytes, or 8 MiB.
constexpr int kRouterReceiveBufferBytes = 8 << 20;

// Fills addr for ip:port in the socket's family (IPv4 in IPv6 as mapped).
socklen_t toSockaddr(const net::IPAddress& ip, int port, bool v6, sockaddr_storage& addr) {
  // The mapped form below relies on this: bytes 0 to 9 of the IPv6 address must be zero and are
  // not written again.
  std::memset(&addr, 0, sizeof addr);
  if (!v6) {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&in->sin_addr, ip.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(static_cast<std::uint16_t>(port));
  // An IPv6 socket takes an IPv4 target only in mapped form: ten zero bytes, two bytes of 0xff,
  // then the four IPv4 bytes at 12 to 15.
  if (ip.isV4()) {
    in6->sin6_addr.s6_addr[10] = 0xff;
    in6->sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(&in6->sin6_addr.s6_addr[12], ip.data(), 4);
  } else {
    std::memcpy(&in6->sin6_addr, ip.data(), 16);
  }
  return sizeof(sockaddr_in6);
}

// "ip:port", IPv6 in brackets: the sender text nodes and records use.
std::string senderText(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    auto ip = net::IPAddress::fromBytes(reinterpret_cast<const std::uint8_t*>(&in->sin_addr), 4);
    return fmt::format("{}:{}", ip.String(), ntohs(in->sin_port));
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
  auto ip = net::IPAddress::fromBytes(in6->sin6_addr.s6_addr, 16);
  // A sender that counts as IPv4 is written without brackets even on an IPv6 socket, so its text
  // matches the one an IPv4 socket gives.
  return ip.isV4() ? fmt::format("{}:{}", ip.String(), ntohs(in6->sin6_port))
                   : fmt::format("[{}]:{}", ip.String(), ntohs(in6->sin6_port));
}

}  // namespace

// Fails with an error when host is not an IP literal or when the socket cannot be created or
// bound. The loop gets the socket only after binding has succeeded.
base::Result<std::unique_ptr<UdpPort>> UdpPort::bind(const std::string& host, int port, platform::EventLoop& loop,
                                                     udp::SequenceCounter& codes, Handler onMessage) {
  const auto ip = net::IPAddress::parse(host);
  if (!ip) return base::makeError(fmt::format("\"{}\" is not an IP address to listen on", host));
  const bool v6 = !ip->isV4();
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::makeError(fmt::format("cannot create a UDP socket: {}", std::strerror(errno)));
  // The object owns fd from here on, so the error return below closes it through the destructor.
  // The port is still 0 and is filled in once known.
  std::unique_ptr<UdpPort> owner(new UdpPort(fd, v6, 0, loop, codes, std::move(onMessage)));
  // The router carries every relayed packet of its groups on this socket:
  // a deep buffer rides out bursts while the loop works.
  platform::requestReceiveBuffer(fd, kRouterReceiveBufferBytes);
  sockaddr_storage addr{};
  const socklen_t len = toSockaddr(*ip, port, v6, addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    return base::makeError(fmt::format("cannot listen on UDP {}:{}: {}", host, port, std::strerror(errno)));
  }
  socklen_t got = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &got);
  // Read back from the socket, since a requested port 0 is replaced by the kernel's choice.
  owner->port_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                    : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  UdpPort* self = owner.get();
  // The callback holds a plain pointer, which is why the destructor must unwatch before the object
  // is gone.
  loop.watchReadable(fd, [self] { self->drain(); });
  self->watching_ = true;
  return owner;
}

UdpPort::UdpPort(int fd, bool v6, int port, platform::EventLoop& loop, udp::SequenceCounter& codes, Handler onMessage)
    : fd_(fd), v6_(v6), port_(port), loop_(loop), codes_(codes), onMessage_(std::move(onMessage)) {}

UdpPort::~UdpPort() {
  // watching_ is false when bind failed before registering, and then there is nothing to unwatch.
  // Unwatching comes before the close, so the loop does not keep a descriptor number the system
  // may hand out again.
  if (watching_) loop_.unwatch(fd_);
  ::close(fd_);
}

// Stops after kMaxDatagramsPerWakeup datagrams even if more are queued.
void UdpPort::drain() {
  std::array<std::uint8_t, udp::kReceiveBufferBytes> buffer{};
  for (int i = 0; i < kMaxDatagramsPerWakeup; ++i) {
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) return;  // EAGAIN: drained; other errors belong to one datagram
    const std::string sender = senderText(from);
    // reassembly_ outlives this call, so the slices of one message may arrive in different
    // wake-ups. Without a complete message the result is empty and the loop reads on.
    const auto message = udp::acceptDatagram(reassembly_, base::ByteView(buffer.data(), static_cast<std::size_t>(n)),
                                             sender, loop_.clock().now(), assembled_);
    if (message) onMessage_(*message, sender);
  }
}

void UdpPort::sendTo(const std::string& address, base::ByteView message) {
  auto target = wire::IPPortAddress(address).ToIPPort();
  // Port 0 and ports above 65535 are refused before the cast to 16 bits could change them. An IPv4
  // socket also refuses IPv6 targets, which toSockaddr could not express there.
  if (!target || !target->ip || target->port <= 0 || target->port > 65535 || (!v6_ && !target->ip->isV4())) {
    base::debugItems("router: cannot send to", address, ": not an ip:port address");
    return;
  }
  sockaddr_storage addr{};
  const socklen_t len = toSockaddr(*target->ip, static_cast<int>(target->port), v6_, addr);
  auto sent = udp::sendFramed(message, codes_, [&](const udp::OutgoingDatagram& d) -> base::Result<std::size_t> {
    // Header and part go out in one sendmsg call and so form one datagram, without first being
    // copied together. iovec has no const form, hence the casts; sendmsg only reads the bytes.
    iovec parts[2] = {{const_cast<std::uint8_t*>(d.header.data()), d.header.size()},
                      {const_cast<std::uint8_t*>(d.part.data()), d.part.size()}};
    msghdr msg{};
    msg.msg_name = &addr;
    msg.msg_namelen = len;
    msg.msg_iov = parts;
    msg.msg_iovlen = 2;
    const ssize_t n = ::sendmsg(fd_, &msg, 0);
    if (n < 0) return base::makeError(std::strerror(errno));
    return static_cast<std::size_t>(n);
  });
  if (!sent) base::debugItems("router: send to", address, "failed:", sent.message());
}

}  // namespace vez::servers
