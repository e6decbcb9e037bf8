#include "platform/posix/send_queue.hpp"

#include <netinet/in.h>
#include <netinet/udp.h>

#include <cerrno>
#include <cstring>

namespace vez::platform::udp {

namespace {

// Errors by which a kernel or device says it cannot segment at all (no UDP
// GSO, no checksum offload, a path MTU below the segment): not worth retrying.
bool segmentationUnsupported(int error) {
  return error == EIO || error == EINVAL || error == EOPNOTSUPP || error == ENOPROTOOPT;
}

}  // namespace

SendQueue::SendQueue(bool segment)
    : bytes_(kMaxQueuedDatagrams * vez::udp::kMaxDatagramBytes),
      to_(kMaxQueuedDatagrams),
      parts_(kMaxQueuedDatagrams),
      messages_(kMaxQueuedDatagrams),
      firstOf_(kMaxQueuedDatagrams),
      countOf_(kMaxQueuedDatagrams),
      control_(kMaxQueuedDatagrams),
      segment_(segment) {}

void SendQueue::add(const vez::udp::OutgoingDatagram& datagram, const SocketAddress& to) {
  std::uint8_t* slot = bytes_.data() + count_ * vez::udp::kMaxDatagramBytes;
  std::memcpy(slot, datagram.header.data(), datagram.header.size());
  if (!datagram.part.empty())
    std::memcpy(slot + datagram.header.size(), datagram.part.data(), datagram.part.size());
  to_[count_] = to;
  parts_[count_] = {slot, datagram.size()};
  ++count_;
}

std::size_t SendQueue::runEnd(std::size_t first) const {
  const std::size_t size = parts_[first].iov_len;
  std::size_t bytes = size;
  std::size_t end = first + 1;
  while (end < count_ && end - first < kMaxSegmentsPerMessage &&
         bytes + parts_[end].iov_len <= kMaxSegmentedBytes && to_[end].length == to_[first].length &&
         std::memcmp(&to_[end].storage, &to_[first].storage, to_[first].length) == 0) {
    // Only the last segment may be shorter: a shorter one ends the run.
    const std::size_t next = parts_[end].iov_len;
    if (next > size) break;
    bytes += next;
    ++end;
    if (next < size) break;
  }
  return end;
}

std::size_t SendQueue::buildMessages(std::size_t first, std::size_t plainUntil) {
  std::size_t messages = 0;
  for (std::size_t i = first; i < count_; ++messages) {
    const std::size_t end = segment_ && i >= plainUntil ? runEnd(i) : i + 1;
    mmsghdr& m = messages_[messages];
    m = {};
    m.msg_hdr.msg_name = to_[i].get();
    m.msg_hdr.msg_namelen = to_[i].length;
    m.msg_hdr.msg_iov = &parts_[i];
    m.msg_hdr.msg_iovlen = end - i;
    if (end - i > 1) {
      ControlRoom& room = control_[messages];
      std::memset(room.bytes, 0, sizeof room.bytes);
      m.msg_hdr.msg_control = room.bytes;
      m.msg_hdr.msg_controllen = sizeof room.bytes;
      cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr);
      c->cmsg_level = SOL_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
      const auto segment = static_cast<std::uint16_t>(parts_[i].iov_len);
      std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
    }
    firstOf_[messages] = i;
    countOf_[messages] = end - i;
    i = end;
  }
  return messages;
}

int SendQueue::flush(int fd) {
  int lastError = 0;
  std::size_t first = 0;       // the first datagram not yet handed over
  std::size_t plainUntil = 0;  // datagrams before this go one per message
  while (first < count_) {
    const std::size_t messages = buildMessages(first, plainUntil);
    std::size_t done = 0;
    int refused = 0;  // the error of a refused GSO message
    while (done < messages) {
      const int sent = sendmmsg(fd, messages_.data() + done, static_cast<unsigned>(messages - done), 0);
      if (sent > 0) {
        done += static_cast<std::size_t>(sent);
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      const int error = sent < 0 ? errno : EIO;
      if (countOf_[done] > 1) {  // a refused GSO message: its datagrams go again one by one
        refused = error;
        break;
      }
      lastError = error;
      ++done;  // drop the refused datagram, go on with the rest
    }
    if (done == messages) break;
    if (segmentationUnsupported(refused)) segment_ = false;
    first = firstOf_[done];
    plainUntil = first + countOf_[done];
  }
  count_ = 0;
  return lastError;
}

}  // namespace vez::platform::udp
