// Start-up bound to this machine: the sequence itself is startup::InitApp;
// here the router call, the TUN/TAP device, the host's interfaces, the
// command runner, files, clock and random are the real ones. Runs on the
// daemon's main sequence before any node task exists.
#pragma once

#include <memory>
#include <optional>

#include "apps/veznet/invocation.hpp"
#include "config/prepare.hpp"
#include "platform/posix/tun_device.hpp"
#include "startup/init_app.hpp"

namespace vez::veznet {

struct StartedNode {
  startup::StartedNode core;
  std::unique_ptr<platform::TunDevice> device;
};

// The node, or the exit status when start-up failed (the reason is logged
// and written to "exitreason.txt").
struct InitResult {
  std::optional<StartedNode> node;
  int status = 0;
};

InitResult InitApp(Invocation& inv, config::PreparedNode& prepared);

}  // namespace vez::veznet
