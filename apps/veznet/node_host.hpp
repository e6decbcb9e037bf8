// The node's seams bound to this machine: the UDP endpoint, the TUN/TAP
// device, the host's interface list, the configuration server's report call
// on the worker pool, and the process exit for a refused node.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "apps/veznet/host_platform.hpp"
#include "apps/veznet/invocation.hpp"
#include "node/node_ports.hpp"
#include "platform/posix/udp_endpoint.hpp"
#include "platform/posix/worker_pool.hpp"

namespace vez::veznet {

// This machine's unicast addresses by the node's rules (see NodeHost).
std::vector<std::string> GetLocalIP(int version, const std::vector<std::string>& excluded);

class UdpPort final : public node::DatagramPort {
 public:
  explicit UdpPort(platform::udp::Dev& dev) : dev_(dev) {}
  base::Result<std::size_t> sendTo(base::ByteView bytes, std::string_view address) override {
    return dev_.DirectSendTo(bytes, address);
  }
  std::uint16_t localPort() const override { return dev_.LocalPort(); }
  void reset() override;
  void close() override { dev_.Close(); }

 private:
  platform::udp::Dev& dev_;
};

class TunRaw final : public node::RawDevice {
 public:
  explicit TunRaw(platform::TunDevice& device) : device_(device) {}
  base::Status writeRaw(base::ByteView bytes) override { return device_.write(bytes); }
  base::Status writeSegment(base::ByteView header, base::ByteView packet) override {
    return device_.writeSegment(header, packet);
  }
  void close() override { device_.close(); }

 private:
  platform::TunDevice& device_;
};

class ProcessHost final : public node::NodeHost {
 public:
  // inv and pool must outlive the host; configServer may be empty.
  ProcessHost(Invocation& inv, base::BlockingPool& pool, std::string configServer)
      : inv_(inv), pool_(pool), configServer_(std::move(configServer)) {}
  std::vector<std::string> hostAddresses(int version, const std::vector<std::string>& excluded) override {
    return GetLocalIP(version, excluded);
  }
  void reportPublicIP(const std::string& ipA, const std::string& ipB) override;
  void getPublicIPList(const std::string& ip,
                       std::function<void(base::Result<nat::CompanionIPs>)> done) override;
  [[noreturn]] void stopNode(int status, const std::string& exitReason) override;

 private:
  Invocation& inv_;
  base::BlockingPool& pool_;
  std::string configServer_;
};

}  // namespace vez::veznet
