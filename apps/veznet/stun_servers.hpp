// Where `nattype` and the daemon's public-address watcher find their STUN
// servers (nothing is built in): -s, NAT_STUN_SERVERS, the "stun_server" key.
#pragma once

#include <string>
#include <vector>

#include "apps/veznet/invocation.hpp"
#include "config/config.hpp"

namespace vez::veznet {

// option: the -s value (may be empty).
// Without -s and NAT_STUN_SERVERS, the configuration document is asked.
std::vector<std::string> nattypeServers(Invocation& inv, const std::string& option);
// The daemon's list: the environment's, then the configuration document's.
std::vector<std::string> watcherServers(const Invocation& inv, const config::Config& config);

}  // namespace vez::veznet
