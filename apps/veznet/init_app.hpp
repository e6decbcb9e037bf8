// Start-up: the node state from the prepared configuration, the virtual
// address from the first router server, the virtual device and the address
// file. Runs on the daemon's main sequence before any node task exists.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "apps/veznet/invocation.hpp"
#include "config/prepare.hpp"
#include "keys/node_keys.hpp"
#include "node/node_state.hpp"
#include "node/virtual_device.hpp"
#include "apps/veznet/host_platform.hpp"

namespace vez::veznet {

struct StartedNode {
  std::unique_ptr<node::NodeState> state;
  std::optional<keys::NodeKeys> keys;
  std::unique_ptr<platform::TunDevice> device;
  node::DeviceType deviceType = node::DeviceType::kTun;
  std::string TapIP;
  bool infoApi = false;
};

// The node, or the exit status when start-up failed (the reason is logged
// and written to "exitreason.txt").
struct InitResult {
  std::optional<StartedNode> node;
  int status = 0;
};

InitResult InitApp(Invocation& inv, config::PreparedNode& prepared);

// "<nil>" until an address is known, else the address's canonical text.
std::string VPNIPString(const node::NodeState& state);

}  // namespace vez::veznet
