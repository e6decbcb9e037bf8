// The update server's gRPC side, free of generated types: UpdateService bound
// to an UpdateHandler. Handlers run on gRPC's threads, several at once.
#pragma once

#include <grpcpp/grpcpp.h>

#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "updatetools/program_info.hpp"

namespace vez::rpc {

// A publication stream carries a first message and up to 2 GiB of pieces of
// about 1 MiB; a larger message is refused by the server's receive limit.
inline constexpr int kMaxPublishMessageBytes = 2 << 20;

class UpdateHandler {
 public:
  virtual ~UpdateHandler() = default;
  // The newest publication of programID (without data); an error answers
  // NOT_FOUND with its text.
  virtual base::Result<updatetools::ProgramInfo> onCheckProgram(const std::string& programID) = 0;
  // next() yields the stream's messages in order and false at its end. An
  // error answers INVALID_ARGUMENT with its text, so the publisher sees why.
  virtual base::Result<bool> onPublishProgram(const std::function<bool(updatetools::ProgramInfo&)>& next) = 0;
};

// Serves "/updatetools.UpdateService/*"; handler must outlive it.
std::unique_ptr<grpc::Service> makeUpdateService(UpdateHandler& handler);

}  // namespace vez::rpc
