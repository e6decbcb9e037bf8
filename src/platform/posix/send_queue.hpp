// Datagrams held back while the loop works through a burst of frames, then
// handed to the system in one sendmmsg call instead of one call each. Every
// system call costs more here than the datagram's own work in the kernel, so
// a burst of frames read from the device leaves in few calls. Order is kept.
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

class SendQueue {
 public:
  SendQueue();

  bool full() const { return count_ == kMaxQueuedDatagrams; }
  bool empty() const { return count_ == 0; }
  // Copies the datagram; the queue must not be full.
  void add(const vez::udp::OutgoingDatagram& datagram, const SocketAddress& to);
  // Sends everything queued, in order, and empties the queue. A datagram the
  // system refuses is dropped, as a refused single send would be; the errno
  // of the last refusal is returned (0 when all went out).
  int flush(int fd);

 private:
  std::vector<std::uint8_t> bytes_;  // kMaxQueuedDatagrams slots of the largest datagram
  std::vector<SocketAddress> to_;
  std::vector<iovec> parts_;
  std::vector<mmsghdr> messages_;
  std::size_t count_ = 0;
};

}  // namespace vez::platform::udp
