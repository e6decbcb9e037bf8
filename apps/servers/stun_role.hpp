// Options of the STUN server shared by "vezserver stun" and "vezserver all".
#pragma once

#include <string>

#include "base/result.hpp"
#include "cli_options.hpp"
#include "stun_server.hpp"

namespace vez::servers {

// The two addresses come from the options named; ports from "port" and "alt-port".
base::Result<StunServerOptions> stunOptionsFrom(const ParsedOptions& parsed, const std::string& listenOption,
                                                const std::string& altOption);

}  // namespace vez::servers
