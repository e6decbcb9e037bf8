// The ready configuration document that "vezserver all" offers nodes: the
// keys of the node configuration with working values and this host's router
// under route_server.
#pragma once

#include <string>

namespace vez::servers {

struct RouterEntry {
  std::string publicKey;  // PEM text as in router.pub
  std::string udpUrl;     // "host:port" nodes send to
  int testPort = 0;
};

// The YAML text. The public key is written as a literal block, so its lines
// and final newline reach nodes byte for byte.
// stunServer: "host:port" listed under stun_server when not empty.
std::string defaultDocument(const RouterEntry& router, const std::string& stunServer = "");

}  // namespace vez::servers
