#include "platform/posix/tun_device.hpp"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vez::platform {

base::Result<std::unique_ptr<TunDevice>> TunDevice::open(const std::string& name, DeviceKind kind) {
  if (name.empty() || name.size() >= IFNAMSIZ) return base::makeError("invalid device name: " + name);
  int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return base::makeError(std::string("open /dev/net/tun: ") + std::strerror(errno));
  ifreq req{};
  req.ifr_flags = static_cast<short>((kind == DeviceKind::kTun ? IFF_TUN : IFF_TAP) | IFF_NO_PI);
  std::memcpy(req.ifr_name, name.c_str(), name.size());
  if (ioctl(fd, TUNSETIFF, &req) != 0) {
    int err = errno;
    ::close(fd);
    return base::makeError("create " + name + ": " + std::strerror(err));
  }
  return std::unique_ptr<TunDevice>(new TunDevice(fd, req.ifr_name, kind));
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
  if (fd_ < 0) return base::makeError("write " + name_ + ": device closed");
  for (;;) {
    ssize_t n = ::write(fd_, packet.data(), packet.size());
    if (n >= 0) return {};
    if (errno == EINTR) continue;
    return base::makeError(std::string("write ") + name_ + ": " + std::strerror(errno));
  }
}

}  // namespace vez::platform
