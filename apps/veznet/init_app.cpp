/*
 * Binds the start-up sequence to this machine and turns its outcome into an InitResult. InitApp
 * builds the adapters as locals and hands them to startup::InitApp, which reaches the router, the
 * interface list and the device through them. HostDevices holds on to the opened device, because
 * open reports only a status, and InitApp then pairs that device with the started node.
 */
#include "apps/veznet/init_app.hpp"

#include "apps/veznet/host_platform.hpp"
#include "apps/veznet/node_host.hpp"
#include "apps/veznet/parameter_file.hpp"
#include "platform/posix/process_runner.hpp"
#include "platform/posix/system_clock.hpp"
#include "rpc/router_client.hpp"

namespace vez::veznet {

namespace {

class RouterAllocator final : public startup::AddressAllocator {
 public:
  base::Result<startup::AddressAnswer> GetIPAddress(const std::string& routerUrl,
                                                    const startup::AddressRequest& request) override {
    return rpc::GetIPAddress(routerUrl, request);
  }
};

// Keeps the device it opened for the daemon's loop.
class HostDevices final : public startup::DeviceFactory {
 public:
  explicit HostDevices(platform::DeviceOptions options) : options_(options) {}
  base::Result<std::vector<std::string>> interfaceNames() override { return platform::interfaceNames(); }
  base::Status open(const std::string& name, node::DeviceType type) override {
    // Every type other than kTun opens as TAP.
    auto device = platform::TunDevice::open(
        name, type == node::DeviceType::kTun ? platform::DeviceKind::kTun : platform::DeviceKind::kTap,
        options_);
    if (!device) return device.error();
    // A second successful open destroys the device held before; a failed one returns above and
    // leaves it in place.
    opened = std::move(*device);
    return {};
  }
  std::optional<base::Bytes> hardwareAddress(const std::string& name) override {
    return platform::GetMacAddr(name);
  }
  std::vector<std::string> hostAddresses(int version, const std::vector<std::string>& excluded) override {
    return GetLocalIP(version, excluded);
  }

  std::unique_ptr<platform::TunDevice> opened;

 private:
  platform::DeviceOptions options_;
};

}  // namespace

InitResult InitApp(Invocation& inv, config::PreparedNode& prepared) {
  platform::ProcessRunner runner;
  platform::SystemClock clock;
  platform::SystemRandom random;
  RouterAllocator allocator;
  // VEZ_NO_OFFLOAD=1 opens the device as before offloads: one packet per
  // read. For comparisons, and to show that both kinds interoperate.
  HostDevices devices(platform::DeviceOptions{.offloads = inv.env("VEZ_NO_OFFLOAD") != "1"});
  startup::Seams seams{inv.files, inv.paths, runner, clock, random, allocator, devices, kHostOs};
  auto iniFile = parameterFile(inv);
  startup::InitResult init = startup::InitApp(seams, prepared, iniFile);
  // On failure, a device that was already opened is destroyed together with devices on return.
  if (!init.node) return InitResult{std::nullopt, init.status};
  // The device has to be moved out here, since devices ends with this function.
  return InitResult{StartedNode{std::move(*init.node), std::move(devices.opened)}, 0};
}

}  // namespace vez::veznet
