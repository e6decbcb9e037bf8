// The seams between the node core and its host process. The daemon wires
// them to the UDP endpoint, the virtual device and the worker pool; tests
// wire them to in-memory fakes. Everything here is called on the loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "nat/scan_targets.hpp"

namespace vez::node {

// The channel's UDP endpoint: sends one byte string (framed and cut as the
// transport does) to an address text "ip:port".
class DatagramPort {
 public:
  virtual ~DatagramPort() = default;
  virtual base::Result<std::size_t> sendTo(base::ByteView bytes, std::string_view address) = 0;
  virtual std::uint16_t localPort() const = 0;
  // Closes the socket and binds again on the same port.
  virtual void reset() = 0;
  virtual void close() = 0;
};

// Raw device input/output: packets of a point-to-point device or frames of an
// Ethernet device, exactly as the system hands them over.
class RawDevice {
 public:
  virtual ~RawDevice() = default;
  virtual base::Status writeRaw(base::ByteView bytes) = 0;
  // A device with offloads only: one packet or one large TCP segment for the
  // system to cut, behind its virtio-net header.
  virtual base::Status writeSegment(base::ByteView /*header*/, base::ByteView /*packet*/) {
    return base::makeError("device without offloads");
  }
  virtual void close() = 0;
};

// What the node asks of the process around it.
class NodeHost {
 public:
  virtual ~NodeHost() = default;
  // This machine's unicast addresses (4, 6, or 10 for both), leaving out any
  // address equal to or in the subnet of an excluded one; interfaces that are
  // down or named docker*, tap*, tun*, utun*, virbr0* are skipped.
  virtual std::vector<std::string> hostAddresses(int version, const std::vector<std::string>& excluded) = 0;
  // Reports a pair of public IPs (new, previous) to the configuration server,
  // off the loop; failures are logged by the host.
  virtual void reportPublicIP(const std::string& ipA, const std::string& ipB) = 0;
  // Asks the configuration server for the companions of a public IP, off
  // the loop; done runs later on the loop with the list or the error.
  virtual void getPublicIPList(const std::string& /*ip*/,
                               std::function<void(base::Result<nat::CompanionIPs>)> done) {
    done(base::makeError("no configuration server"));
  }
  // A router refused the node: remove the lock file, write the exit reason
  // and end the process with status 1. Does not return in the daemon.
  virtual void stopNode(int status, const std::string& exitReason) = 0;
};

}  // namespace vez::node
