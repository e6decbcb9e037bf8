/*
 * Builds the text of a gRPC status from a fixed table of code names and the status's own message;
 * nothing is allocated for the name itself.
 */
#include "rpc/status_text.hpp"

#include <array>
#include <utility>

namespace vez::rpc {

const char* codeName(grpc::StatusCode code) {
  // The size is written out, so an added row needs it raised or the table does not compile.
  static constexpr std::array<std::pair<grpc::StatusCode, const char*>, 17> kNames{{
      {grpc::OK, "OK"},
      {grpc::CANCELLED, "CANCELLED"},
      {grpc::UNKNOWN, "UNKNOWN"},
      {grpc::INVALID_ARGUMENT, "INVALID_ARGUMENT"},
      {grpc::DEADLINE_EXCEEDED, "DEADLINE_EXCEEDED"},
      {grpc::NOT_FOUND, "NOT_FOUND"},
      {grpc::ALREADY_EXISTS, "ALREADY_EXISTS"},
      {grpc::PERMISSION_DENIED, "PERMISSION_DENIED"},
      {grpc::RESOURCE_EXHAUSTED, "RESOURCE_EXHAUSTED"},
      {grpc::FAILED_PRECONDITION, "FAILED_PRECONDITION"},
      {grpc::ABORTED, "ABORTED"},
      {grpc::OUT_OF_RANGE, "OUT_OF_RANGE"},
      {grpc::UNIMPLEMENTED, "UNIMPLEMENTED"},
      {grpc::INTERNAL, "INTERNAL"},
      {grpc::UNAVAILABLE, "UNAVAILABLE"},
      {grpc::DATA_LOSS, "DATA_LOSS"},
      {grpc::UNAUTHENTICATED, "UNAUTHENTICATED"},
  }};
  for (const auto& [value, name] : kNames) {
    if (value == code) return name;
  }
  // A number outside the table reads like grpc::UNKNOWN. The result is thus never null, which
  // statusText relies on when it builds a string from it.
  return "UNKNOWN";
}

std::string statusText(const grpc::Status& status) {
  return std::string(codeName(status.error_code())) + ": " + status.error_message();
}

}  // namespace vez::rpc
