// Datagrams held back while the loop works through a burst of frames, then
// handed to the system in one sendmmsg call instead of one call each. Every
// system call costs more here than the datagram's own work in the kernel, so
// a burst of frames read from the device leaves in few calls. Order is kept.
//
// Consecutive datagrams to one address, all of one size but the last (which
// may be shorter), go out as one message that the kernel cuts (UDP GSO): the
// receiver sees exactly the datagrams a one-by-one sender would have sent.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/posix/socket_address.hpp"
#include "udp/slice.hpp"

namespace vez::platform::udp {

// Datagrams queued before the queue flushes by itself.
inline constexpr std::size_t kMaxQueuedDatagrams = 64;
// Segments of one GSO message: the kernel refuses more than 64, and their
// bytes together must stay within one 64 KiB IP packet.
inline constexpr std::size_t kMaxSegmentsPerMessage = 40;
inline constexpr std::size_t kMaxSegmentedBytes = 60000;

class SendQueue {
 public:
  // segment: try UDP GSO; off, every datagram is a message of its own.
  explicit SendQueue(bool segment = true);

  bool full() const { return count_ == kMaxQueuedDatagrams; }
  bool empty() const { return count_ == 0; }
  // Whether GSO is still tried (a kernel or device that refuses it turns it off).
  bool segmenting() const { return segment_; }
  // Copies the datagram; the queue must not be full.
  void add(const vez::udp::OutgoingDatagram& datagram, const SocketAddress& to);
  // Sends everything queued, in order, and empties the queue. A datagram the
  // system refuses is dropped, as a refused single send would be; the errno
  // of the last refusal is returned (0 when all went out).
  int flush(int fd);

 private:
  struct alignas(cmsghdr) ControlRoom {
    unsigned char bytes[CMSG_SPACE(sizeof(std::uint16_t))];
  };

  // Builds messages_ for the datagrams from `first` on, those before `plainUntil`
  // one per message; returns the number of messages.
  std::size_t buildMessages(std::size_t first, std::size_t plainUntil);
  // One past the last datagram that may share a GSO message with `first`.
  std::size_t runEnd(std::size_t first) const;

  std::vector<std::uint8_t> bytes_;  // kMaxQueuedDatagrams slots of the largest datagram
  std::vector<SocketAddress> to_;
  std::vector<iovec> parts_;
  std::vector<mmsghdr> messages_;
  std::vector<std::size_t> firstOf_;  // per message: its first datagram
  std::vector<std::size_t> countOf_;  // per message: its datagrams
  std::vector<ControlRoom> control_;  // per message: its UDP_SEGMENT size
  std::size_t count_ = 0;
  bool segment_;
};

}  // namespace vez::platform::udp
