/*
 * Adapts the generated service to an UpdateHandler: requests are unpacked, the handler decides,
 * and its Result becomes an answer or an error status. No state is kept between calls, so locking
 * is up to the handler.
 */
#include "rpc/update_service.hpp"

#include "rpc/update_messages.hpp"
#include "server.grpc.pb.h"

namespace vez::rpc {

namespace {

class UpdateServiceImpl final : public ::updatetools::UpdateService::Service {
 public:
  explicit UpdateServiceImpl(UpdateHandler& handler) : handler_(handler) {}

  grpc::Status OnCheckProgram(grpc::ServerContext*, const ::updatetools::ProgramIdendity* request,
                              ::updatetools::ProgramInfo* answer) override {
    auto info = handler_.onCheckProgram(request->programid());
    if (!info) return {grpc::StatusCode::NOT_FOUND, info.message()};
    *answer = toMessage(*info);
    return grpc::Status::OK;
  }

  grpc::Status OnPublishProgram(grpc::ServerContext*, grpc::ServerReader<::updatetools::ProgramInfo>* reader,
                                ::updatetools::Boolean* answer) override {
    ::updatetools::ProgramInfo message;
    auto next = [&](updatetools::ProgramInfo& info) {
      // Read returns false both when the client has finished and when the stream broke.
      if (!reader->Read(&message)) return false;
      info = fromMessage(message);
      return true;
    };
    // next refers to locals of this call, so the handler must not keep it after returning.
    auto stored = handler_.onPublishProgram(next);
    if (!stored) return {grpc::StatusCode::INVALID_ARGUMENT, stored.message()};
    // A stored value of false still travels with status OK.
    answer->set_value(*stored);
    return grpc::Status::OK;
  }

 private:
  UpdateHandler& handler_;
};

}  // namespace

std::unique_ptr<grpc::Service> makeUpdateService(UpdateHandler& handler) {
  return std::make_unique<UpdateServiceImpl>(handler);
}

}  // namespace vez::rpc
