#include "platform/posix/send_queue.hpp"

#include <cerrno>
#include <cstring>

namespace vez::platform::udp {

SendQueue::SendQueue()
    : bytes_(kMaxQueuedDatagrams * vez::udp::kMaxDatagramBytes),
      to_(kMaxQueuedDatagrams),
      parts_(kMaxQueuedDatagrams),
      messages_(kMaxQueuedDatagrams) {}

void SendQueue::add(const vez::udp::OutgoingDatagram& datagram, const SocketAddress& to) {
  std::uint8_t* slot = bytes_.data() + count_ * vez::udp::kMaxDatagramBytes;
  std::memcpy(slot, datagram.header.data(), datagram.header.size());
  if (!datagram.part.empty())
    std::memcpy(slot + datagram.header.size(), datagram.part.data(), datagram.part.size());
  to_[count_] = to;
  parts_[count_] = {slot, datagram.size()};
  mmsghdr& m = messages_[count_];
  m = {};
  m.msg_hdr.msg_name = to_[count_].get();
  m.msg_hdr.msg_namelen = to_[count_].length;
  m.msg_hdr.msg_iov = &parts_[count_];
  m.msg_hdr.msg_iovlen = 1;
  ++count_;
}

int SendQueue::flush(int fd) {
  int lastError = 0;
  std::size_t done = 0;
  while (done < count_) {
    const int sent = sendmmsg(fd, messages_.data() + done, static_cast<unsigned>(count_ - done), 0);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    lastError = sent < 0 ? errno : EIO;
    ++done;  // drop the refused datagram, go on with the rest
  }
  count_ = 0;
  return lastError;
}

}  // namespace vez::platform::udp
