#include "apps/veznet/preparation.hpp"

#include <cstdio>
#include <thread>

#include "apps/veznet/host_platform.hpp"
#include "apps/veznet/parameter_file.hpp"
#include "base/logger.hpp"
#include "platform/posix/system_clock.hpp"
#include "rpc/server_provisioning.hpp"

namespace vez::veznet {

namespace {

// Route-list routes point at gateways inside the virtual network, which the
// system accepts only once the device has its address: start-up installs
// them then (and "start", a mere check, installs none).
class DeferredRoutes final : public base::CommandRunner {
 public:
  base::Status run(const base::CommandLine&) override { return {}; }
};
}  // namespace

config::PreparedNode prepareNode(Invocation& inv) {
  platform::SystemRandom random;
  auto identity =
      config::loadOrCreateIdentity(inv.files, random, inv.paths.UnderConfigPath(config::kIdentityFile));
  if (!identity) {
    base::logItems("node identity:", identity.message());
    inv.writeExitReason(identity.message());
    return {};
  }
  auto iniFile = parameterFile(inv);
  rpc::ServerProvisioning provisioning(iniFile);
  DeferredRoutes runner;
  config::PrepareDeps deps{provisioning,
                           inv.paths,
                           inv.files,
                           runner,
                           kHostOs,
                           inv.env,
                           [](std::chrono::seconds s) { std::this_thread::sleep_for(s); },
                           [](const std::string& line) { std::printf("%s\n", line.c_str()); }};
  config::PreparedNode node = config::PrepareConfigFromServer(inv.daemonArgs, *identity, deps);
  if (node.stop && !node.stop->errorLine.empty()) std::fprintf(stderr, "%s\n", node.stop->errorLine.c_str());
  return node;
}

}  // namespace vez::veznet
