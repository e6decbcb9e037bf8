#include "platform/posix/udp_endpoint.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/logger.hpp"

namespace vez::platform::udp {

namespace {

base::ErrorKind kindOf(int error) {
  if (error == EPERM || error == EACCES) return base::ErrorKind::kNotPermitted;
  if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS) return base::ErrorKind::kWouldBlock;
  return base::ErrorKind::kOther;
}

base::Error systemError(std::string_view what, int error) {
  return base::makeError(fmt::format("{}: {}", what, std::strerror(error)), kindOf(error));
}

bool isClosedSocketError(int error) { return error == EBADF || error == ENOTSOCK; }

}  // namespace

void logUdpInitFailed(const base::Error& error) { base::logItems("udp init failed!", error.message); }

Dev::Dev(const base::Clock& clock, vez::udp::SequenceCounter& codes, std::uint16_t port,
         vez::udp::ReassemblyLimits limits)
    : clock_(clock), codes_(codes), buffer_(limits), localPort_(port) {}

base::Result<std::unique_ptr<Dev>> Dev::create(const base::Clock& clock, vez::udp::SequenceCounter& codes,
                                               std::uint16_t port, vez::udp::ReassemblyLimits limits) {
  std::unique_ptr<Dev> dev(new Dev(clock, codes, port, limits));
  if (auto bound = dev->initdev(); !bound) return bound.error();
  return dev;
}

Dev::~Dev() {
  detach();
  closeSocket();
}

base::Status Dev::initdev() {
  family_ = AF_INET6;
  int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
    family_ = AF_INET;  // no IPv6 on this host
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) return systemError("udp socket", errno);
  SocketAddress local;
  if (family_ == AF_INET6) {
    int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);  // stays IPv6-only where refused
    auto* six = reinterpret_cast<sockaddr_in6*>(&local.storage);
    six->sin6_family = AF_INET6;
    six->sin6_addr = in6addr_any;
    six->sin6_port = htons(localPort_);
    local.length = sizeof(sockaddr_in6);
  } else {
    auto* four = reinterpret_cast<sockaddr_in*>(&local.storage);
    four->sin_family = AF_INET;
    four->sin_addr.s_addr = htonl(INADDR_ANY);
    four->sin_port = htons(localPort_);
    local.length = sizeof(sockaddr_in);
  }
  requestReceiveBuffer(fd, kSocketReceiveBufferBytes);
  if (bind(fd, local.get(), local.length) != 0) {
    const int error = errno;
    ::close(fd);
    return systemError(fmt::format("bind udp port {}", localPort_), error);
  }
  SocketAddress bound;
  bound.length = sizeof bound.storage;
  getsockname(fd, bound.get(), &bound.length);
  localPort_ = ntohs(family_ == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound.storage)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&bound.storage)->sin_port);
  fd_ = fd;
  ++generation_;
  if (loop_) loop_->watchReadable(fd_, [this] { DirectReadFrom(receiver_); });
  return base::okStatus();
}

void Dev::closeSocket() {
  if (fd_ < 0) return;
  if (loop_) loop_->unwatch(fd_);
  ::close(fd_);
  fd_ = -1;
}

base::Status Dev::Reset() {
  closeSocket();
  return initdev();
}

void Dev::Close() { closeSocket(); }

base::Result<std::size_t> Dev::sendDatagram(const vez::udp::OutgoingDatagram& datagram,
                                            const SocketAddress& to, int& error) {
  iovec parts[2] = {{const_cast<std::uint8_t*>(datagram.header.data()), datagram.header.size()},
                    {const_cast<std::uint8_t*>(datagram.part.data()), datagram.part.size()}};
  msghdr message{};
  message.msg_name = const_cast<sockaddr*>(to.get());
  message.msg_namelen = to.length;
  message.msg_iov = parts;
  message.msg_iovlen = datagram.part.empty() ? 1 : 2;
  const ssize_t sent = sendmsg(fd_, &message, 0);
  if (sent < 0) {
    error = errno;
    return systemError("udp send", error);
  }
  return static_cast<std::size_t>(sent);
}

base::Result<std::size_t> Dev::DirectSendTo(base::ByteView bytes, std::string_view address) {
  auto to = resolveAddress(address, family_);
  if (!to) return to.error();
  const std::uint64_t generation = generation_;
  int lastErrno = 0;
  const bool cut = bytes.size() > vez::udp::kSlicePayloadBytes;
  auto result = vez::udp::sendFramed(
      bytes, codes_, [&](const vez::udp::OutgoingDatagram& d) { return sendDatagram(d, *to, lastErrno); });
  if (!result && cut && isClosedSocketError(lastErrno)) rebindAfterClosed(generation);
  return result;
}

void Dev::rebindAfterClosed(std::uint64_t failedGeneration) {
  if (generation_ != failedGeneration) return;  // already replaced by someone else
  closeSocket();
  if (auto bound = initdev(); !bound && bindFailure_) bindFailure_(bound.error());
}

bool Dev::readOne(const Receiver& onBytes) {
  SocketAddress from;
  from.length = sizeof from.storage;
  const ssize_t n = recvfrom(fd_, datagram_.data(), datagram_.size(), 0, from.get(), &from.length);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    base::logItems("udp read error:", std::strerror(errno));
    return errno == EINTR || errno == ECONNREFUSED;  // a refused earlier send surfaces here; go on
  }
  // Bursts come from few senders: format a sender's text once, not per datagram.
  if (!lastSender_ || lastFrom_.length != from.length || std::memcmp(&lastFrom_.storage, &from.storage, from.length) != 0) {
    lastFrom_ = from;
    lastSender_ = addressText(from);
  }
  const AddressText& sender = *lastSender_;
  const base::ByteView datagram(datagram_.data(), static_cast<std::size_t>(n));
  auto bytes = vez::udp::acceptDatagram(buffer_, datagram, sender.view(), clock_.now(), assembled_);
  if (bytes && onBytes) onBytes(*bytes, sender.view());
  return true;
}

void Dev::DirectReadFrom(const Receiver& onBytes) {
  for (int i = 0; i < kMaxDatagramsPerRead && fd_ >= 0; ++i) {
    if (!readOne(onBytes)) return;
  }
}

void Dev::attach(EventLoop& loop, Receiver onBytes) {
  detach();
  loop_ = &loop;
  receiver_ = std::move(onBytes);
  if (fd_ >= 0) loop_->watchReadable(fd_, [this] { DirectReadFrom(receiver_); });
}

void Dev::detach() {
  if (loop_ && fd_ >= 0) loop_->unwatch(fd_);
  loop_ = nullptr;
  receiver_ = nullptr;
}

}  // namespace vez::platform::udp
