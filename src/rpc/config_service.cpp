/*
 * Adapts the generated gRPC service to a ConfigHandler. Each method unpacks its request, calls the
 * handler and then either maps the failure to a gRPC status or fills the answer. The adapter keeps
 * no state besides the handler reference, so calls running at once meet only in the handler.
 */
#include "rpc/config_service.hpp"

#include <algorithm>

#include "config.grpc.pb.h"
#include "rpc/caller_address.hpp"

namespace vez::rpc {

namespace {

// Builds the comma-separated form that splitPublicIPList takes apart on the client side.
std::string joinIPs(const std::vector<std::string>& ips) {
  std::string out;
  for (const auto& ip : ips) {
    if (!out.empty()) out.push_back(',');
    out += ip;
  }
  return out;
}

class ConfigServiceImpl final : public protos::ConfigService::Service {
 public:
  explicit ConfigServiceImpl(ConfigHandler& handler) : handler_(handler) {}

  grpc::Status OnGetConfig(grpc::ServerContext*, const protos::ConfigRequest* request,
                           protos::ConfigData* answer) override {
    auto reply = handler_.onGetConfig({request->path(), request->guid(), request->randomnum()});
    // The failure is checked first: a failed reply still holds a default value, which must not go
    // out as an answer.
    if (reply.failure) return toGrpcStatus(*reply.failure);
    answer->set_data(base::toString(reply.value));
    return grpc::Status::OK;
  }

  grpc::Status OnReportPublicIP(grpc::ServerContext* context, const protos::ReportPublicIPRequest* request,
                                protos::ReportPublicIPResponse* answer) override {
    // The handler gets views into the request, valid only during this call; it must copy what it
    // wants to keep.
    auto reply = handler_.onReportPublicIP(base::asBytes(request->ipa()), base::asBytes(request->ipb()),
                                           callerAddress(context->peer()));
    if (reply.failure) return toGrpcStatus(*reply.failure);
    answer->set_success(reply.value);
    return grpc::Status::OK;
  }

  grpc::Status OnGetPublicIP(grpc::ServerContext*, const protos::GetPublicIPRequest* request,
                             protos::GetPublicIPResponse* answer) override {
    auto reply = handler_.onGetPublicIP(request->ip());
    if (reply.failure) return toGrpcStatus(*reply.failure);
    answer->set_iplists(joinIPs(reply.value.IPs));
    // Keeps the count within the list that is sent: 5 with three IPs goes out as 3, and a negative
    // count as 0.
    answer->set_precisenum(std::clamp(reply.value.PreciseNum, 0, static_cast<int>(reply.value.IPs.size())));
    return grpc::Status::OK;
  }

 private:
  ConfigHandler& handler_;
};

}  // namespace

grpc::Status toGrpcStatus(const CallFailure& failure) {
  switch (failure.code) {
    case FailureCode::kInvalidArgument:
      return {grpc::StatusCode::INVALID_ARGUMENT, failure.message};
    case FailureCode::kNotFound:
      return {grpc::StatusCode::NOT_FOUND, failure.message};
    case FailureCode::kPermissionDenied:
      return {grpc::StatusCode::PERMISSION_DENIED, failure.message};
    case FailureCode::kInternal:
      // Leaves the switch for the shared return below, which also gives INTERNAL for a value
      // outside the enum.
      break;
  }
  return {grpc::StatusCode::INTERNAL, failure.message};
}

// The service holds a reference to handler and does not own it, so handler must outlive the
// service.
std::unique_ptr<grpc::Service> makeConfigService(ConfigHandler& handler) {
  return std::make_unique<ConfigServiceImpl>(handler);
}

}  // namespace vez::rpc
