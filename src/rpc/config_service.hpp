// The generated ConfigService bound to a ConfigHandler. Internal to rpc.
#pragma once

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/service_type.h>

#include <memory>

#include "rpc/config_handler.hpp"

namespace vez::rpc {

std::unique_ptr<grpc::Service> makeConfigService(ConfigHandler& handler);

// The gRPC status of a failed reply.
grpc::Status toGrpcStatus(const CallFailure& failure);

}  // namespace vez::rpc
