// Who called: the remote address of a gRPC call, for services that answer
// only some callers.
#pragma once

#include <string>

namespace vez::rpc {

// The address of a call's remote end from gRPC's peer text
// ("ipv4:10.26.0.2:51234", "ipv6:[::1]:51234"); "" when it has none.
std::string callerAddress(const std::string& peer);

}  // namespace vez::rpc
