/*
 * Opens a utun unit through a kernel-control socket, or a tap device node, and moves one packet
 * per call through the resulting non-blocking descriptor. On utun the address family travels in
 * front of the packet; read and write pass it as a separate buffer part, so no joined copy is
 * needed. The object owns the descriptor until close or destruction.
 */
#include "platform/posix/tun_device.hpp"

#include <fcntl.h>
#include <net/if_utun.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/kern_control.h>
#include <sys/socket.h>
#include <sys/sys_domain.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vez::platform {

namespace {

constexpr std::size_t kFamilyPrefixBytes = 4;

// Reads errno, so it must run before any call that could change it.
base::Error sysError(const std::string& what) { return base::makeError(what + ": " + std::strerror(errno)); }

// The unit number after the family prefix: "utun4" -> 4.
base::Result<unsigned> unitOf(const std::string& name, const std::string& prefix) {
  if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size())
    return base::makeError("invalid device name: " + name);
  unsigned unit = 0;
  // For "utun12" the unit goes 0, 1, 12. A bare "utun" was refused above, and "utun4x" fails at
  // the x.
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return base::makeError("invalid device name: " + name);
    unit = unit * 10 + static_cast<unsigned>(c - '0');
  }
  return unit;
}

base::Result<int> openUtun(unsigned unit) {
  int fd = ::socket(PF_SYSTEM, SOCK_DGRAM, SYSPROTO_CONTROL);
  if (fd < 0) return sysError("socket(PF_SYSTEM)");
  ctl_info info{};
  std::strncpy(info.ctl_name, UTUN_CONTROL_NAME, sizeof info.ctl_name - 1);
  // Turns the control's name into the numeric id that connect needs.
  if (::ioctl(fd, CTLIOCGINFO, &info) < 0) {
    // The error text is built before close, which may overwrite errno.
    auto error = sysError("ioctl(CTLIOCGINFO)");
    ::close(fd);
    return error;
  }
  sockaddr_ctl address{};
  address.sc_len = sizeof address;
  address.sc_family = AF_SYSTEM;
  address.ss_sysaddr = AF_SYS_CONTROL;
  address.sc_id = info.ctl_id;
  address.sc_unit = unit + 1;  // the kernel names unit u+1 "utun<u>"
  // Connecting is what creates the interface; it lasts as long as this descriptor stays open.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    auto error = sysError("connect utun" + std::to_string(unit));
    ::close(fd);
    return error;
  }
  return fd;
}

}  // namespace

// No offloads here: every read is one packet.
base::Result<std::unique_ptr<TunDevice>> TunDevice::open(const std::string& name, DeviceKind kind,
                                                         DeviceOptions /*options*/) {
  int fd = -1;
  if (kind == DeviceKind::kTun) {
    auto unit = unitOf(name, "utun");
    if (!unit) return unit.error();
    auto opened = openUtun(*unit);
    if (!opened) return opened.error();
    fd = *opened;
  } else {
    fd = ::open(("/dev/" + name).c_str(), O_RDWR);
    if (fd < 0) return sysError("open /dev/" + name);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return std::unique_ptr<TunDevice>(new TunDevice(fd, name, kind));
}

TunDevice::~TunDevice() { close(); }

void TunDevice::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Makes a second close, such as the destructor's, do nothing instead of closing a number the
    // system may have reused.
    fd_ = -1;
  }
}

base::Result<std::size_t> TunDevice::read(std::span<std::uint8_t> buffer) {
  // Zero bytes stands for nothing to handle: a closed device, no packet waiting, or a utun read
  // shorter than its prefix.
  if (fd_ < 0) return std::size_t{0};
  for (;;) {
    ssize_t n;
    if (kind_ == DeviceKind::kTun) {
      std::uint8_t family[kFamilyPrefixBytes];
      iovec parts[2] = {{family, sizeof family}, {buffer.data(), buffer.size()}};
      n = ::readv(fd_, parts, 2);
      // The count includes the prefix: 1504 bytes read means a packet of 1500 in buffer.
      if (n >= 0)
        return n < static_cast<ssize_t>(kFamilyPrefixBytes)
                   ? 0
                   : static_cast<std::size_t>(n) - kFamilyPrefixBytes;
    } else {
      n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
    }
    // A signal interrupted the call before any data came, so it is simply tried again.
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
    return sysError("read " + name_);
  }
}

base::Status TunDevice::write(base::ByteView packet) {
  if (fd_ < 0) return base::makeError("write " + name_ + ": device closed");
  ssize_t n;
  if (kind_ == DeviceKind::kTun) {
    // The family prefix in network byte order: AF_INET6 for version 6.
    std::uint32_t family = htonl(!packet.empty() && (packet[0] >> 4) == 6 ? AF_INET6 : AF_INET);
    // Both parts go out in one call because the kernel takes each write as one packet. The cast
    // only satisfies iovec; writev does not modify the data.
    iovec parts[2] = {{&family, sizeof family}, {const_cast<std::uint8_t*>(packet.data()), packet.size()}};
    n = ::writev(fd_, parts, 2);
  } else {
    n = ::write(fd_, packet.data(), packet.size());
  }
  // A would-block result is also returned as an error here; the packet is not kept or retried.
  if (n < 0) return sysError("write " + name_);
  return {};
}

base::Status TunDevice::writeSegment(base::ByteView /*header*/, base::ByteView /*packet*/) {
  return base::makeError("write " + name_ + ": no offloads");
}

}  // namespace vez::platform
