// Options of the STUN server shared by "vezserver stun" and "vezserver all".
#pragma once

#include <string>

#include "base/result.hpp"
#include "cli_options.hpp"
#include "stun_server.hpp"

namespace vez::servers {

// listen: the first address; the rest from the options <prefix>alt,
// <prefix>port and <prefix>alt-port.
base::Result<StunServerOptions> stunOptionsFrom(const ParsedOptions& parsed, const std::string& listen,
                                                const std::string& prefix);

}  // namespace vez::servers
