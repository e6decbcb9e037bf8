#include "apps/veznet/stun_servers.hpp"

#include "stun/server_list.hpp"

namespace vez::veznet {

std::vector<std::string> nattypeServers(const Invocation& inv, const std::string& option) {
  return stun::stunServers(option, inv.env(stun::kStunServersEnv), {});
}

}  // namespace vez::veznet
