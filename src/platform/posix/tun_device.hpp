// The virtual device of the node: a point-to-point device carrying bare IP
// packets (kind kTun) or an Ethernet device carrying frames (kind kTap).
// Linux makes them from /dev/net/tun (no packet-information header; gone when
// the descriptor closes); macOS uses the utun kernel-control socket, whose
// 4-byte address-family prefix the implementation adds and removes, and the
// tap extension's /dev/tapN. The descriptor is non-blocking and meant to be
// watched by the node's EventLoop. One implementation per system:
// platform/linux or platform/darwin.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::platform {

// Size of the virtio-net header before each packet of a device with offloads.
inline constexpr std::size_t kVirtioHeaderBytes = 10;

enum class DeviceKind { kTun = 1, kTap = 2 };

struct DeviceOptions {
  // Linux, point-to-point devices: ask for virtio-net headers with checksum
  // and TCP/UDP segmentation offloads, so one read can carry a segment of up
  // to 64 KiB. Refused by the system (or elsewhere), the device opens without.
  bool offloads = false;
};

class TunDevice {
 public:
  // name: "utunN" or "tapN" on macOS (N is the unit); any free name on Linux.
  static base::Result<std::unique_ptr<TunDevice>> open(const std::string& name, DeviceKind kind,
                                                       DeviceOptions options = {});
  ~TunDevice();
  TunDevice(const TunDevice&) = delete;
  TunDevice& operator=(const TunDevice&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  DeviceKind kind() const { return kind_; }
  bool isOpen() const { return fd_ >= 0; }
  // The offloads the system granted ("" for none). With any, every read
  // starts with a virtio-net header (kVirtioHeaderBytes) and the reader
  // splits what follows; write() adds a header of its own.
  const std::string& offloads() const { return offloads_; }
  // Among them UDP segmentation: a write may carry a run of UDP datagrams.
  bool segmentsUdp() const { return udpSegmentation_; }

  // One packet or frame; 0 when nothing is waiting (or the device is closed).
  base::Result<std::size_t> read(std::span<std::uint8_t> buffer);
  // One packet or frame, never a segment to split.
  base::Status write(base::ByteView packet);
  // A device with offloads only: a packet or large segment behind its own
  // virtio-net header (kVirtioHeaderBytes).
  base::Status writeSegment(base::ByteView header, base::ByteView packet);
  // Idempotent; a read loop waiting on the descriptor must unwatch it first.
  void close();

 private:
  TunDevice(int fd, std::string name, DeviceKind kind, std::string offloads = {},
            bool udpSegmentation = false)
      : fd_(fd),
        name_(std::move(name)),
        kind_(kind),
        offloads_(std::move(offloads)),
        udpSegmentation_(udpSegmentation) {}
  int fd_;
  std::string name_;
  DeviceKind kind_;
  std::string offloads_;
  bool udpSegmentation_;
};

}  // namespace vez::platform
