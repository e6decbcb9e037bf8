// macOS virtual devices: the system's point-to-point utun interface through
// its kernel-control socket, and an Ethernet tap device of a tun/tap kernel
// extension ("/dev/tapN"). Same interface as the Linux device, so the node's
// wiring does not change. A utun socket prefixes every packet with its 4-byte
// address family; this class adds and removes it, so callers see bare IP
// packets exactly as on Linux.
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
  // name: "utunN" (the unit is N) or "tapN".
  static base::Result<std::unique_ptr<TunDevice>> open(const std::string& name, DeviceKind kind);
  ~TunDevice();
  TunDevice(const TunDevice&) = delete;
  TunDevice& operator=(const TunDevice&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  DeviceKind kind() const { return kind_; }
  bool isOpen() const { return fd_ >= 0; }

  base::Result<std::size_t> read(std::span<std::uint8_t> buffer);
  base::Status write(base::ByteView packet);
  void close();

 private:
  TunDevice(int fd, std::string name, DeviceKind kind) : fd_(fd), name_(std::move(name)), kind_(kind) {}
  int fd_;
  std::string name_;
  DeviceKind kind_;
  base::Bytes scratch_;  // family prefix + packet, reused
};

}  // namespace vez::platform
