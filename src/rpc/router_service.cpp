/*
 * Translates between the protobuf messages and the plain request and reply types, so a
 * RouterHandler never sees generated code. The service keeps nothing but a reference to the
 * handler.
 */
#include "rpc/router_service.hpp"

#include "router.grpc.pb.h"

namespace vez::rpc {

namespace {

// kInternal leaves the switch for the final return, which also catches a value outside the enum.
grpc::StatusCode codeOf(RouterFailure failure) {
  switch (failure) {
    case RouterFailure::kInvalidArgument:
      return grpc::StatusCode::INVALID_ARGUMENT;
    case RouterFailure::kPermissionDenied:
      return grpc::StatusCode::PERMISSION_DENIED;
    case RouterFailure::kResourceExhausted:
      return grpc::StatusCode::RESOURCE_EXHAUSTED;
    case RouterFailure::kInternal:
      break;
  }
  return grpc::StatusCode::INTERNAL;
}

class RouterServiceImpl final : public protos::RouterService::Service {
 public:
  explicit RouterServiceImpl(RouterHandler& handler) : handler_(handler) {}

  grpc::Status OnGetIPAddress(grpc::ServerContext*, const protos::InitIPAddressMsg* request,
                              protos::InitIPAddressMsg* answer) override {
    // The braces fill AddressRequest by position, so their order must follow that type's members.
    AddressReply reply =
        handler_.onGetIPAddress({request->ip(), request->mask(), request->group(), request->timestamp(),
                                 request->programid(), request->programtype()});
    // A set failure decides alone: the reply's address is then ignored and only the code and
    // message travel.
    if (reply.failure) return {codeOf(*reply.failure), reply.message};
    answer->set_ip(reply.answer.IP);
    answer->set_mask(reply.answer.Mask);
    return grpc::Status::OK;
  }

 private:
  RouterHandler& handler_;
};

}  // namespace

std::unique_ptr<grpc::Service> makeRouterService(RouterHandler& handler) {
  return std::make_unique<RouterServiceImpl>(handler);
}

}  // namespace vez::rpc
