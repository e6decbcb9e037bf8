// The node's one gRPC call to a router server: virtual-address allocation
// ("/protos.RouterService/OnGetIPAddress") with the shared client settings.
#pragma once

#include <string>

#include "base/result.hpp"
#include "rpc/router_service.hpp"

namespace vez::rpc {

// Sends request to the router at address ("host:port"). A channel that cannot
// be made is logged as "<address> 连接失败，错误： <error>"; call errors come
// back as "CODE: message".
base::Result<AddressAnswer> GetIPAddress(const std::string& address, const AddressRequest& request);

}  // namespace vez::rpc
