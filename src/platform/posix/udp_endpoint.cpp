/*
 * Sends and receives framed messages over one UDP socket that can be replaced while in use.
 * Outgoing bytes are cut into datagrams that leave at once or, while corked, collect in queue_
 * until a flush. Incoming datagrams, read singly or in batches, pass through onDatagram, which
 * hands accepted bytes to the receiver. generation_ counts the sockets opened, so code that may
 * run across a replacement can tell that its socket is gone. An attached EventLoop stays attached
 * across Reset, and initdev watches the new descriptor.
 */
#include "platform/posix/udp_endpoint.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/logger.hpp"
#include "platform/posix/udp_socket.hpp"

namespace vez::platform::udp {

namespace {

// ENOBUFS counts as would-block because a full system queue is a passing state, like a full socket
// buffer.
base::ErrorKind kindOf(int error) {
  if (error == EPERM || error == EACCES) return base::ErrorKind::kNotPermitted;
  if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS) return base::ErrorKind::kWouldBlock;
  return base::ErrorKind::kOther;
}

base::Error systemError(std::string_view what, int error) {
  return base::makeError(fmt::format("{}: {}", what, std::strerror(error)), kindOf(error));
}

// These errors mean that the descriptor no longer refers to a socket, so sending again on it
// cannot succeed; the senders answer with a rebind.
bool isClosedSocketError(int error) { return error == EBADF || error == ENOTSOCK; }

#ifndef UDP_GRO
// Used when the system headers lack the name. Whether the running kernel knows the option shows in
// initdev, where setsockopt fails if it does not.
#define UDP_GRO 104
#endif

// Room for the one control message read: the segment size of a coalesced run.
constexpr std::size_t kControlBytes = CMSG_SPACE(sizeof(int));

// The segment size the system put on a coalesced run, or 0 for one datagram.
std::size_t coalescedSegmentSize(const msghdr& header) {
  for (auto* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(const_cast<msghdr*>(&header), c)) {
    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
      int size = 0;
      // Copied out because control data need not be aligned for an int. A size of zero or less
      // becomes 0, which readBatch treats as a single datagram, so its splitting loop never steps
      // by 0.
      std::memcpy(&size, CMSG_DATA(c), sizeof size);
      return size > 0 ? static_cast<std::size_t>(size) : 0;
    }
  }
  return 0;
}

// "a.b.c.d:port" or "[v6]:port": parsed without the resolver, so the result
// may be kept. A host name is resolved at every send, as its address may move.
bool isLiteralAddress(std::string_view text) {
  if (!text.empty() && text.front() == '[') return true;
  return text.find_first_not_of("0123456789.:") == std::string_view::npos;
}

}  // namespace

void logUdpInitFailed(const base::Error& error) { base::logItems("udp init failed!", error.message); }

// The initialisers read options_, not the moved-from parameter, so the class must declare options_
// before the members built from it.
Dev::Dev(const base::Clock& clock, vez::udp::SequenceCounter& codes, DevOptions options)
    : clock_(clock),
      codes_(codes),
      options_(std::move(options)),
      buffer_(options_.limits),
      localPort_(options_.port),
      received_(kReceiveBatch * (options_.batched ? kCoalescedReceiveBytes : vez::udp::kReceiveBufferBytes)),
      receivedFrom_(kReceiveBatch),
      receivedParts_(kReceiveBatch),
      receivedMessages_(kReceiveBatch),
      receivedControl_(kReceiveBatch * kControlBytes),
      queue_(options_.batched) {
  for (std::size_t i = 0; i < kReceiveBatch; ++i) {
    // Each message of a batch gets an equal, fixed slice of received_. The vector must not be
    // resized later, since receivedParts_ holds pointers into it.
    const std::size_t each = received_.size() / kReceiveBatch;
    receivedParts_[i] = {received_.data() + i * each, each};
  }
}

base::Result<std::unique_ptr<Dev>> Dev::create(const base::Clock& clock, vez::udp::SequenceCounter& codes,
                                               std::uint16_t port, vez::udp::ReassemblyLimits limits) {
  DevOptions options;
  options.port = port;
  options.limits = limits;
  return create(clock, codes, std::move(options));
}

base::Result<std::unique_ptr<Dev>> Dev::create(const base::Clock& clock, vez::udp::SequenceCounter& codes,
                                               DevOptions options) {
  std::unique_ptr<Dev> dev(new Dev(clock, codes, std::move(options)));
  if (auto bound = dev->initdev(); !bound) return bound.error();
  return dev;
}

Dev::~Dev() {
  detach();
  closeSocket();
}

// Opens and binds the socket, for the constructor's caller as well as for Reset. On failure fd_
// and generation_ stay as they were.
base::Status Dev::initdev() {
  auto bound = options_.bindHost.empty()
                   ? openUdpSocket(localPort_, options_.receiveBufferBytes)
                   : listenUdpSocket(options_.bindHost, localPort_, options_.receiveBufferBytes);
  if (!bound) return bound.error();
  fd_ = bound->fd;
  family_ = bound->family;
  // Keeps the port actually bound, so a later Reset asks for the same one.
  localPort_ = bound->port;
  if (options_.batched) {
    // A system without GRO hands over single datagrams, as before.
    const int on = 1;
    coalescedReceive_ = setsockopt(fd_, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
  }
  ++generation_;
  if (loop_) loop_->watchReadable(fd_, [this] { DirectReadFrom(receiver_); });
  return base::okStatus();
}

// Does nothing when already closed. Queued datagrams get a last flush whose result is ignored, and
// the loop stops watching before the close, since the system may give the number to another file
// right after it.
void Dev::closeSocket() {
  if (fd_ < 0) return;
  if (!queue_.empty()) queue_.flush(fd_);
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
  // Header and payload go out as one datagram without being joined in a buffer first. The casts
  // are needed because iovec has no const form; sendmsg only reads the data.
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

base::Result<SocketAddress> Dev::destination(std::string_view address) {
  // The family must match too: a rebind can change it, and an IPv4-mapped address made for an IPv6
  // socket does not fit an IPv4 one.
  for (const auto& target : parsedTargets_) {
    if (target.family == family_ && target.text == address) return target.address;
  }
  auto to = options_.numericOnly ? numericAddress(address, family_) : resolveAddress(address, family_);
  if (!to || !isLiteralAddress(address)) return to;
  // Slots are filled in turn, so a new address replaces the oldest entry once all are taken.
  ParsedTarget& slot = parsedTargets_[nextParsedTarget_];
  nextParsedTarget_ = (nextParsedTarget_ + 1) % kParsedTargets;
  slot.text = address;
  slot.address = *to;
  slot.family = family_;
  return to;
}

// Only a closed-socket result is acted on; other send errors end here, unseen by whoever queued
// the datagrams.
void Dev::flushQueue() {
  if (queue_.empty()) return;
  const std::uint64_t generation = generation_;
  if (isClosedSocketError(queue_.flush(fd_))) rebindAfterClosed(generation);
}

void Dev::uncork() {
  corked_ = false;
  flushQueue();
}

base::Result<std::size_t> Dev::DirectSendTo(base::ByteView bytes, std::string_view address) {
  auto to = destination(address);
  if (!to) return to.error();
  // Taken before sending because flushQueue inside the callback may already replace the socket;
  // rebindAfterClosed then sees a newer generation and leaves it alone.
  const std::uint64_t generation = generation_;
  int lastErrno = 0;
  const bool cut = bytes.size() > vez::udp::kSlicePayloadBytes;
  auto result = vez::udp::sendFramed(bytes, codes_,
                                     [&](const vez::udp::OutgoingDatagram& d) -> base::Result<std::size_t> {
                                       if (!corked_) return sendDatagram(d, *to, lastErrno);
                                       if (queue_.full()) flushQueue();
                                       queue_.add(d, *to);
                                       // Reports a queued datagram as sent in full, so a failure
                                       // at flush time does not reach this caller.
                                       return d.size();
                                     });
  // Only a message above kSlicePayloadBytes triggers the rebind here; a shorter one just returns
  // its error.
  if (!result && cut && isClosedSocketError(lastErrno)) rebindAfterClosed(generation);
  return result;
}

void Dev::rebindAfterClosed(std::uint64_t failedGeneration) {
  if (generation_ != failedGeneration) return;  // already replaced by someone else
  closeSocket();
  // When the new bind fails, the socket stays closed and bindFailure_, if set, gets the error.
  if (auto bound = initdev(); !bound && bindFailure_) bindFailure_(bound.error());
}

// Returns whether the caller should go on reading: false when nothing is waiting or the error is
// not a passing one.
bool Dev::readOne(const Receiver& onBytes) {
  SocketAddress& from = receivedFrom_[0];
  from.length = sizeof from.storage;
  const ssize_t n =
      recvfrom(fd_, received_.data(), vez::udp::kReceiveBufferBytes, 0, from.get(), &from.length);
  if (n < 0) {
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) return false;
    base::logItems("udp read error:", std::strerror(error));
    return error == EINTR || error == ECONNREFUSED;  // a refused earlier send surfaces here; go on
  }
  onDatagram(base::ByteView(received_.data(), static_cast<std::size_t>(n)), from, clock_.now(), onBytes);
  return true;
}

// Returns the number of messages read, 0 to stop, or -1 after a passing error that is worth
// another try.
int Dev::readBatch(const Receiver& onBytes) {
  for (std::size_t i = 0; i < kReceiveBatch; ++i) {
    receivedFrom_[i].length = sizeof receivedFrom_[i].storage;
    mmsghdr& m = receivedMessages_[i];
    // Reset for every call, because recvmmsg overwrites the name length, control length and flags
    // with what it received.
    m = {};
    m.msg_hdr.msg_name = receivedFrom_[i].get();
    m.msg_hdr.msg_namelen = receivedFrom_[i].length;
    m.msg_hdr.msg_iov = &receivedParts_[i];
    m.msg_hdr.msg_iovlen = 1;
    if (coalescedReceive_) {
      m.msg_hdr.msg_control = receivedControl_.data() + i * kControlBytes;
      m.msg_hdr.msg_controllen = kControlBytes;
    }
  }
  const int n = recvmmsg(fd_, receivedMessages_.data(), kReceiveBatch, MSG_DONTWAIT, nullptr);
  if (n < 0) {
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) return 0;
    base::logItems("udp read error:", std::strerror(error));
    return error == EINTR || error == ECONNREFUSED ? -1 : 0;  // a refused earlier send surfaces here; go on
  }
  const std::uint64_t generation = generation_;
  const base::TimePoint now = clock_.now();  // one reading for the whole batch
  // A receiver may replace the socket from inside onBytes; the rest of the old socket's batch is
  // then dropped.
  for (int i = 0; i < n && generation_ == generation; ++i) {
    const msghdr& header = receivedMessages_[i].msg_hdr;
    receivedFrom_[i].length = header.msg_namelen;
    const auto* data = static_cast<const std::uint8_t*>(receivedParts_[i].iov_base);
    const std::size_t length = receivedMessages_[i].msg_len;
    const std::size_t segment = coalescedReceive_ ? coalescedSegmentSize(header) : 0;
    if (segment == 0) {
      // One datagram; a longer one is cut to the plain buffer's size, as
      // without GRO, so what is accepted does not depend on it.
      onDatagram(base::ByteView(data, std::min(length, vez::udp::kReceiveBufferBytes)), receivedFrom_[i], now,
                 onBytes);
      continue;
    }
    ++coalescedReads_;
    // A run of 3000 bytes with segment size 1200 yields pieces of 1200, 1200 and 600. A piece
    // above the plain buffer's size is cut, while the step stays a whole segment.
    for (std::size_t at = 0; at < length && generation_ == generation; at += segment) {
      const std::size_t piece = std::min({segment, length - at, vez::udp::kReceiveBufferBytes});
      onDatagram(base::ByteView(data + at, piece), receivedFrom_[i], now, onBytes);
    }
  }
  return n;
}

void Dev::onDatagram(base::ByteView datagram, const SocketAddress& from, base::TimePoint now,
                     const Receiver& onBytes) {
  // Bursts come from few senders: format a sender's text once, not per datagram.
  if (!lastSender_ || lastFrom_.length != from.length ||
      std::memcmp(&lastFrom_.storage, &from.storage, from.length) != 0) {
    lastFrom_ = from;
    lastSender_ = addressText(from);
  }
  const AddressText& sender = *lastSender_;
  auto bytes = vez::udp::acceptDatagram(buffer_, datagram, sender.view(), now, assembled_);
  // The sender view points into lastSender_, which a datagram from another sender overwrites, so a
  // receiver that needs it longer must copy it.
  if (bytes && onBytes) onBytes(*bytes, sender.view());
}

void Dev::DirectReadFrom(const Receiver& onBytes) {
  if (!options_.batched) {
    for (int i = 0; i < kMaxDatagramsPerRead && fd_ >= 0; ++i) {
      if (!readOne(onBytes)) return;
    }
    return;
  }
  // Answers and relays of one read leave together, after it.
  const bool wasCorked = corked_;
  corked_ = true;
  for (int read = 0; read < kMaxDatagramsPerRead && fd_ >= 0;) {
    const int n = readBatch(onBytes);
    if (n == 0) break;
    // A passing error counts as one read, so repeated errors still use up the limit.
    read += n < 0 ? 1 : n;
    if (n > 0 && n < static_cast<int>(kReceiveBatch)) break;  // drained: the loop calls again when more comes
  }
  if (!wasCorked) uncork();
}

// Works without an open socket too: loop_ and receiver_ are kept, and the next successful initdev
// starts the watch.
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
