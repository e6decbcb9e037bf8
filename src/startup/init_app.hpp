// The node's start-up sequence: the node state from the prepared
// configuration, the node's key pair, the virtual address from the first
// router server, the virtual device with its address and routes, and the
// address file. It runs before any node task exists and reaches the system
// only through the seams below, which the daemon binds to this machine and
// the simulation to its fakes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/command_runner.hpp"
#include "base/file_store.hpp"
#include "base/random.hpp"
#include "base/result.hpp"
#include "config/paths.hpp"
#include "config/prepare.hpp"
#include "ifcfg/route_commands.hpp"
#include "inifile/ini_file.hpp"
#include "keys/node_keys.hpp"
#include "node/node_state.hpp"
#include "node/virtual_device.hpp"
#include "wire/address_request.hpp"

namespace vez::startup {

using wire::AddressAnswer;
using wire::AddressRequest;

// Virtual-address allocation by a router server. Blocking.
class AddressAllocator {
 public:
  virtual ~AddressAllocator() = default;
  // The error's text is what "exitreason.txt" records.
  virtual base::Result<AddressAnswer> GetIPAddress(const std::string& routerUrl,
                                                   const AddressRequest& request) = 0;
};

// The host's network interfaces and the virtual device. The opened device is
// kept by the factory: the daemon takes it from there to read and write it.
class DeviceFactory {
 public:
  virtual ~DeviceFactory() = default;
  // Every interface name, in the system's order.
  virtual base::Result<std::vector<std::string>> interfaceNames() = 0;
  virtual base::Status open(const std::string& name, node::DeviceType type) = 0;
  // The hardware address the system reports for the interface, if any.
  virtual std::optional<base::Bytes> hardwareAddress(const std::string& name) = 0;
  // This machine's unicast addresses by the node's rules (node::NodeHost).
  virtual std::vector<std::string> hostAddresses(int version, const std::vector<std::string>& excluded) = 0;
};

// Everything start-up touches; each must outlive the call.
struct Seams {
  base::FileStore& files;
  const config::ProgramPaths& paths;
  base::CommandRunner& runner;
  const base::Clock& clock;
  base::Random& random;
  AddressAllocator& allocator;
  DeviceFactory& devices;
  ifcfg::HostOs os;
};

struct StartedNode {
  std::unique_ptr<node::NodeState> state;
  std::optional<keys::NodeKeys> keys;
  node::DeviceType deviceType = node::DeviceType::kTun;
  std::string deviceName;
  std::string TapIP;
  bool infoApi = false;
};

// The node, or the exit status when start-up failed (the reason is logged
// and written to "exitreason.txt").
struct InitResult {
  std::optional<StartedNode> node;
  int status = 0;
};

// parameters is the node's parameter file, for the configuration server's
// address. The route list of prepared is moved into the node state.
InitResult InitApp(Seams& seams, config::PreparedNode& prepared, inifile::IniFile& parameters);

// "<nil>" until an address is known, else the address's canonical text.
std::string VPNIPString(const node::NodeState& state);

}  // namespace vez::startup
