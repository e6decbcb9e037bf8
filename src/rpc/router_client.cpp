/*
 * Makes a channel for each call, copies the request into the protobuf message and blocks until the
 * router answers or the call fails. The reply uses the same message type, but only its address and
 * mask are read.
 */
#include "rpc/router_client.hpp"

#include "base/logger.hpp"
#include "router.grpc.pb.h"
#include "rpc/channel.hpp"
#include "rpc/status_text.hpp"

namespace vez::rpc {

base::Result<AddressAnswer> GetIPAddress(const std::string& address, const AddressRequest& request) {
  auto channel = makeChannel(address);
  if (!channel) {
    base::logItems(address, "连接失败，错误：", channel.message());
    return channel.error();
  }
  auto stub = protos::RouterService::NewStub(*channel);
  protos::InitIPAddressMsg message;
  message.set_ip(request.IP);
  message.set_mask(request.Mask);
  message.set_group(request.Group);
  message.set_timestamp(request.TimeStamp);
  message.set_programid(request.ProgramID);
  message.set_programtype(request.ProgramType);
  protos::InitIPAddressMsg answer;
  grpc::ClientContext context;
  // Must come before the call: a gRPC call without a deadline can wait forever on a silent server.
  setCallDeadline(context);
  grpc::Status status = stub->OnGetIPAddress(&context, message, &answer);
  if (!status.ok()) return base::makeError(statusText(status));
  return AddressAnswer{answer.ip(), answer.mask()};
}

}  // namespace vez::rpc
