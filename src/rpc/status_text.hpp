// Error texts for failed gRPC calls, as callers log them and store them in
// "exitreason.txt": "<CODE>: <message>", e.g. "UNAVAILABLE: failed to connect".
#pragma once

#include <grpcpp/grpcpp.h>

#include <string>

namespace vez::rpc {

const char* codeName(grpc::StatusCode code);
std::string statusText(const grpc::Status& status);

}  // namespace vez::rpc
