// The router server's gRPC side, free of generated types: RouterService
// (virtual-address allocation) bound to a RouterHandler. Handlers are called
// on gRPC's threads, several at once, so implementations must be thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <grpcpp/grpcpp.h>

namespace vez::rpc {

// The fields of InitIPAddressMsg as a node fills them.
struct AddressRequest {
  std::string IP;  // "<nil>" when none was requested
  std::int32_t Mask = 0;
  std::uint64_t Group = 0;
  std::int64_t TimeStamp = 0;
  std::string ProgramID;
  std::int32_t ProgramType = 0;
};

struct AddressAnswer {
  std::string IP;
  std::int32_t Mask = 0;
};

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
