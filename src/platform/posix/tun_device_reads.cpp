// The read loop both systems share: one read system call per packet, until
// the device is empty, the limit is reached or the sink says stop.
#include "platform/posix/tun_device.hpp"

namespace vez::platform {

base::Result<int> TunDevice::readEach(int maxReads, const PacketSink& onPacket) {
  if (readBuffer_.empty()) readBuffer_.resize(kMaxDeviceReadBytes);
  int reads = 0;
  while (reads < maxReads) {
    auto n = read(readBuffer_);
    if (!n) return n.error();
    if (*n == 0) break;
    ++reads;
    if (!onPacket(base::ByteView(readBuffer_.data(), *n))) break;
  }
  return reads;
}

}  // namespace vez::platform
