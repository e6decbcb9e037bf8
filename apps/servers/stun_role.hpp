// Options of the STUN server shared by "vezserver stun" and "vezserver all".
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "cli_options.hpp"
#include "platform/posix/interfaces.hpp"
#include "stun_server.hpp"

namespace vez::servers {

// listen: the first address; the rest from the options <prefix>alt,
// <prefix>port and <prefix>alt-port.
base::Result<StunServerOptions> stunOptionsFrom(const ParsedOptions& parsed, const std::string& listen,
                                                const std::string& prefix);

// A second address of this host for the change-IP answers of a STUN server
// on host: up, of host's family, neither loopback nor link-local. An error
// says why there is none: host is loopback, not an address of this host
// (behind a NAT or a forwarded port), or the only one of its family.
base::Result<std::string> secondStunAddress(const std::string& host,
                                            const std::vector<platform::InterfaceAddress>& addresses);

}  // namespace vez::servers
