#include "apps/veznet/stun_servers.hpp"

#include "stun/server_list.hpp"

namespace vez::veznet {

std::vector<std::string> nattypeServers(const Invocation& inv, const std::string& option) {
  return stun::stunServers(option, inv.env(stun::kStunServersEnv), {});
}

std::vector<std::string> watcherServers(const Invocation& inv, const config::Config& config) {
  return stun::stunServers("", inv.env(stun::kStunServersEnv), config.StunServers);
}

}  // namespace vez::veznet
