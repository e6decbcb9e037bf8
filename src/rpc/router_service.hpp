// The router server's gRPC side, free of generated types: RouterService
// (virtual-address allocation) bound to a RouterHandler. Handlers are called
// on gRPC's threads, several at once, so implementations must be thread-safe.
#pragma once

#include <grpcpp/grpcpp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "wire/address_request.hpp"

namespace vez::rpc {

using AddressRequest = wire::AddressRequest;
using AddressAnswer = wire::AddressAnswer;

enum class RouterFailure { kInvalidArgument, kPermissionDenied, kResourceExhausted, kInternal };

struct AddressReply {
  AddressAnswer answer;
  std::optional<RouterFailure> failure;
  std::string message;  // the failure's text, for the node's "exitreason.txt"
};

class RouterHandler {
 public:
  virtual ~RouterHandler() = default;
  virtual AddressReply onGetIPAddress(const AddressRequest& request) = 0;
};

// Serves "/protos.RouterService/OnGetIPAddress"; handler must outlive it.
std::unique_ptr<grpc::Service> makeRouterService(RouterHandler& handler);

}  // namespace vez::rpc
