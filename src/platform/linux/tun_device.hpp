// A Linux TUN (bare IP packets, no packet-information header) or TAP
// (Ethernet frames) device from /dev/net/tun. The descriptor is non-blocking
// and meant to be watched by the node's EventLoop; the device disappears when
// the descriptor is closed (it is not made persistent).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::platform {

enum class DeviceKind { kTun = 1, kTap = 2 };

class TunDevice {
 public:
  static base::Result<std::unique_ptr<TunDevice>> open(const std::string& name, DeviceKind kind);
  ~TunDevice();
  TunDevice(const TunDevice&) = delete;
  TunDevice& operator=(const TunDevice&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  DeviceKind kind() const { return kind_; }
  bool isOpen() const { return fd_ >= 0; }

  // One packet or frame; 0 when nothing is waiting (or the device is closed).
  base::Result<std::size_t> read(std::span<std::uint8_t> buffer);
  base::Status write(base::ByteView packet);
  // Idempotent; a read loop waiting on the descriptor must unwatch it first.
  void close();

 private:
  TunDevice(int fd, std::string name, DeviceKind kind) : fd_(fd), name_(std::move(name)), kind_(kind) {}
  int fd_;
  std::string name_;
  DeviceKind kind_;
};

}  // namespace vez::platform
