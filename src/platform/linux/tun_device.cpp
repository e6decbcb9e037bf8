#include "platform/posix/tun_device.hpp"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#ifdef VEZ_HAVE_LIBURING
#include <liburing.h>
#endif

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

#ifdef VEZ_HAVE_LIBURING

// Reads handed to the kernel together: each asks for one packet without
// waiting (RWF_NOWAIT), so each completes inside the submitting call, with
// a packet or with EAGAIN once the queue is empty, and the results keep the
// queue's order by slot. One system call instead of one per packet.
struct TunDevice::ReadRing {
  // 16 slots of the largest read: 1 MiB of address space, of which only the
  // pages packets fill are ever touched (the allocation is not zeroed).
  static constexpr int kSlots = 16;
  // A read above this was a segment of many frames: the next batch is a
  // single read, so the caller's frame budget is checked between them.
  static constexpr std::size_t kSmallRead = 2048;

  io_uring ring{};
  std::unique_ptr<std::uint8_t[]> buffers{new std::uint8_t[kSlots * kMaxDeviceReadBytes]};
  // The first batch of a wake: as many reads as the last wake made (at
  // least 2: one packet and the empty read that ends it).
  int firstBatch = 2;

  static std::unique_ptr<ReadRing> create() {
    auto r = std::make_unique<ReadRing>();
    io_uring_params params{};
    if (io_uring_queue_init_params(kSlots, &r->ring, &params) != 0) return nullptr;
    // Kernels before native workers (5.12) may hand a nowait read to a
    // worker instead of answering at once; plain reads there.
    if ((params.features & IORING_FEAT_NATIVE_WORKERS) == 0) {
      io_uring_queue_exit(&r->ring);
      return nullptr;
    }
    return r;
  }
  ~ReadRing() {
    if (ring.ring_fd >= 0) io_uring_queue_exit(&ring);
  }
  std::uint8_t* slot(int i) { return buffers.get() + static_cast<std::size_t>(i) * kMaxDeviceReadBytes; }
};

#else

struct TunDevice::ReadRing {};

#endif

TunDevice::TunDevice(int fd, std::string name, DeviceKind kind, std::string offloads, bool udpSegmentation)
    : fd_(fd),
      name_(std::move(name)),
      kind_(kind),
      offloads_(std::move(offloads)),
      udpSegmentation_(udpSegmentation) {}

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
  std::unique_ptr<TunDevice> device;
  const OffloadSet* granted = wanted ? enableOffloads(fd) : nullptr;
  if (granted != nullptr) {
    device.reset(new TunDevice(fd, actual, kind, granted->names, (granted->flags & TUN_F_USO4) != 0));
  } else {
    if (wanted) {
      // The device goes away with its only descriptor: open it again, plain.
      ::close(fd);
      fd = openDevice(name, kind, false, actual);
      if (fd < 0) return base::makeError("create " + name + ": " + std::strerror(errno));
    }
    device.reset(new TunDevice(fd, actual, kind));
  }
#ifdef VEZ_HAVE_LIBURING
  if (options.batchedReads) device->ring_ = ReadRing::create();
#endif
  return device;
}

TunDevice::~TunDevice() { close(); }

void TunDevice::close() {
  ring_.reset();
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

base::Result<int> TunDevice::readWaiting(int maxReads, const PacketSink& onPacket) {
#ifdef VEZ_HAVE_LIBURING
  if (fd_ < 0 || ring_ == nullptr) return readEach(maxReads, onPacket);
  ReadRing& r = *ring_;
  int reads = 0;
  int batch = r.firstBatch;
  bool segments = false;
  bool more = true;
  // Set when the ring cannot go on; it is dropped once its buffers are handed over.
  bool dropRing = false;
  while (more && !dropRing && reads < maxReads) {
    batch = std::min(batch, maxReads - reads);
    for (int i = 0; i < batch; ++i) {
      io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
      io_uring_prep_read(sqe, fd_, r.slot(i), kMaxDeviceReadBytes, 0);
      sqe->rw_flags = RWF_NOWAIT;
      sqe->user_data = static_cast<std::uint64_t>(i);
    }
    int submitted;
    do {
      submitted = io_uring_submit(&r.ring);
    } while (submitted == -EINTR);
    if (submitted < 0) {
      // Refused as a whole (a filter, no memory): nothing was read.
      ring_.reset();
      auto rest = readEach(maxReads - reads, onPacket);
      if (!rest) return rest.error();
      return reads + *rest;
    }
    int results[ReadRing::kSlots];
    std::fill_n(results, batch, -EAGAIN);
    unsigned head;
    unsigned seen = 0;
    io_uring_cqe* cqe;
    io_uring_for_each_cqe(&r.ring, head, cqe) {
      if (cqe->user_data < static_cast<std::uint64_t>(batch)) results[cqe->user_data] = cqe->res;
      ++seen;
    }
    io_uring_cq_advance(&r.ring, seen);
    // A read not taken, or left waiting (on no kernel this runs on), could
    // take a later packet out of order: the ring goes, those reads with it.
    if (submitted != batch || seen != static_cast<unsigned>(submitted)) dropRing = true;
    bool full = true;
    for (int i = 0; i < batch; ++i) {
      const int n = results[i];
      if (n > 0) {
        ++reads;
        segments = segments || static_cast<std::size_t>(n) > ReadRing::kSmallRead;
        more = onPacket(base::ByteView(r.slot(i), static_cast<std::size_t>(n))) && more;
        continue;
      }
      full = false;
      if (n == 0 || n == -EAGAIN || n == -EINTR) continue;
      if (n == -EOPNOTSUPP || n == -EINVAL) {
        // The device takes no reads that do not wait: one read per packet from now on.
        dropRing = true;
        continue;
      }
      return base::makeError(std::string("read ") + name_ + ": " + std::strerror(-n));
    }
    if (!full) break;
    batch = segments ? 1 : std::min(2 * batch, ReadRing::kSlots);
  }
  if (dropRing) {
    ring_.reset();
  } else {
    r.firstBatch = segments ? 2 : std::clamp(reads, 2, ReadRing::kSlots);
  }
  return reads;
#else
  return readEach(maxReads, onPacket);
#endif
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
