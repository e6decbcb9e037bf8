#include "platform/posix/tun_device.hpp"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace vez::platform {

namespace {

// Older kernel headers lack the UDP segmentation flags; the values are fixed.
#ifndef TUN_F_USO4
#define TUN_F_USO4 0x20
#endif
#ifndef TUN_F_USO6
#define TUN_F_USO6 0x40
#endif

struct OffloadSet {
  unsigned flags;
  const char* names;
};

// Tried in order: the first the kernel accepts wins (UDP segmentation is
// newer than TCP's).
constexpr OffloadSet kOffloadSets[] = {
    {TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6 | TUN_F_TSO_ECN | TUN_F_USO4 | TUN_F_USO6,
     "csum tso4 tso6 uso4 uso6"},
    {TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6 | TUN_F_TSO_ECN, "csum tso4 tso6"},
    {TUN_F_CSUM, "csum"},
};

// The device's descriptor, or -1 with errno set.
int openDevice(const std::string& name, DeviceKind kind, bool vnetHeader, char (&actualName)[IFNAMSIZ]) {
  int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq req{};
  req.ifr_flags = static_cast<short>((kind == DeviceKind::kTun ? IFF_TUN : IFF_TAP) | IFF_NO_PI |
                                     (vnetHeader ? IFF_VNET_HDR : 0));
  std::memcpy(req.ifr_name, name.c_str(), name.size());
  if (ioctl(fd, TUNSETIFF, &req) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  std::memcpy(actualName, req.ifr_name, IFNAMSIZ);
  return fd;
}

// The offloads granted, or null when the kernel took none (the header size
// or its byte order refused too).
const OffloadSet* enableOffloads(int fd) {
  int headerBytes = static_cast<int>(kVirtioHeaderBytes);
  if (ioctl(fd, TUNSETVNETHDRSZ, &headerBytes) != 0) return nullptr;
  for (const auto& set : kOffloadSets) {
    if (ioctl(fd, TUNSETOFFLOAD, set.flags) == 0) return &set;
  }
  return nullptr;
}

}  // namespace

base::Result<std::unique_ptr<TunDevice>> TunDevice::open(const std::string& name, DeviceKind kind,
                                                         DeviceOptions options) {
  if (name.empty() || name.size() >= IFNAMSIZ) return base::makeError("invalid device name: " + name);
  // The header's fields are in the host's order; the splitter reads them
  // little-endian. Ethernet devices keep no offloads.
  const bool wanted =
      options.offloads && kind == DeviceKind::kTun && std::endian::native == std::endian::little;
  char actual[IFNAMSIZ] = {};
  int fd = openDevice(name, kind, wanted, actual);
  if (fd < 0 && wanted) fd = openDevice(name, kind, false, actual);
  if (fd < 0) return base::makeError("create " + name + ": " + std::strerror(errno));
  if (!wanted) return std::unique_ptr<TunDevice>(new TunDevice(fd, actual, kind));
  const OffloadSet* granted = enableOffloads(fd);
  if (granted == nullptr) {
    // The device goes away with its only descriptor: open it again, plain.
    ::close(fd);
    fd = openDevice(name, kind, false, actual);
    if (fd < 0) return base::makeError("create " + name + ": " + std::strerror(errno));
    return std::unique_ptr<TunDevice>(new TunDevice(fd, actual, kind));
  }
  return std::unique_ptr<TunDevice>(
      new TunDevice(fd, actual, kind, granted->names, (granted->flags & TUN_F_USO4) != 0));
}

TunDevice::~TunDevice() { close(); }

void TunDevice::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

base::Result<std::size_t> TunDevice::read(std::span<std::uint8_t> buffer) {
  if (fd_ < 0) return std::size_t{0};
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
    return base::makeError(std::string("read ") + name_ + ": " + std::strerror(errno));
  }
}

base::Status TunDevice::write(base::ByteView packet) {
  if (!offloads_.empty()) {
    // A finished packet: no segmentation, checksum complete (all zero).
    static const std::uint8_t kPlainHeader[kVirtioHeaderBytes] = {};
    return writeSegment(kPlainHeader, packet);
  }
  if (fd_ < 0) return base::makeError("write " + name_ + ": device closed");
  for (;;) {
    ssize_t n = ::write(fd_, packet.data(), packet.size());
    if (n >= 0) return {};
    if (errno == EINTR) continue;
    return base::makeError(std::string("write ") + name_ + ": " + std::strerror(errno));
  }
}

base::Status TunDevice::writeSegment(base::ByteView header, base::ByteView packet) {
  if (fd_ < 0) return base::makeError("write " + name_ + ": device closed");
  if (offloads_.empty() || header.size() != kVirtioHeaderBytes) {
    return base::makeError("write " + name_ + ": no offloads");
  }
  iovec parts[2] = {{const_cast<std::uint8_t*>(header.data()), header.size()},
                    {const_cast<std::uint8_t*>(packet.data()), packet.size()}};
  for (;;) {
    ssize_t n = ::writev(fd_, parts, 2);
    if (n >= 0) return {};
    if (errno == EINTR) continue;
    return base::makeError(std::string("write ") + name_ + ": " + std::strerror(errno));
  }
}

}  // namespace vez::platform
