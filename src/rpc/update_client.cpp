/*
 * Runs the two update-server calls, both in the same order: wait for a connection, make a stub,
 * set the deadline, call, then turn the status into a Result. A connection failure is logged in
 * connect, while call errors are only returned. Publishing pulls its messages from the caller's
 * callback, one per write.
 */
#include "rpc/update_client.hpp"

#include <chrono>

#include "base/logger.hpp"
#include "rpc/channel.hpp"
#include "rpc/status_text.hpp"
#include "rpc/update_messages.hpp"
#include "server.grpc.pb.h"

namespace vez::rpc {

namespace {

constexpr std::chrono::seconds kCheckConnectTimeout{10};
constexpr std::chrono::seconds kPublishConnectTimeout{5};
// The deadline covers the whole stream: 2 GiB in 7200 s needs about 300 kB each second on average.
constexpr std::chrono::seconds kPublishDeadline{7200};

// A connected channel, or the logged reason why there is none.
base::Result<std::shared_ptr<grpc::Channel>> connect(const std::string& address,
                                                     std::chrono::seconds timeout) {
  auto channel = makeChannel(address);
  std::string error = channel ? std::string() : channel.message();
  if (channel) {
    // Waiting here, before a call is made, tells a server that cannot be reached from one that
    // answers with an error status.
    if ((*channel)->WaitForConnected(std::chrono::system_clock::now() + timeout)) return *channel;
    error = "no connection within " + std::to_string(timeout.count()) + " s";
  } else {
    error += ": " + channel.message();
  }
  base::logItems(address, "连接失败，错误：", error);
  return base::makeError(address + ": " + error);
}

}  // namespace

base::Result<updatetools::ProgramInfo> GrpcUpdateClient::CheckProgram(const std::string& programID) {
  auto channel = connect(address_, kCheckConnectTimeout);
  if (!channel) return channel.error();
  auto stub = ::updatetools::UpdateService::NewStub(*channel);
  ::updatetools::ProgramIdendity request;
  request.set_programid(programID);
  ::updatetools::ProgramInfo answer;
  // A ClientContext serves a single call, and its deadline must be set before the call starts.
  grpc::ClientContext context;
  setCallDeadline(context);
  grpc::Status status = stub->OnCheckProgram(&context, request, &answer);
  if (!status.ok()) return base::makeError(statusText(status));
  return fromMessage(answer);
}

base::Result<bool> GrpcUpdateClient::PublishMessages(
    const std::function<bool(updatetools::ProgramInfo&)>& nextMessage) {
  auto channel = connect(address_, kPublishConnectTimeout);
  if (!channel) return channel.error();
  auto stub = ::updatetools::UpdateService::NewStub(*channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kPublishDeadline);
  ::updatetools::Boolean answer;
  auto writer = stub->OnPublishProgram(&context, &answer);
  // The same object goes to each nextMessage call, so a field the callback leaves alone is sent
  // again with its previous value.
  updatetools::ProgramInfo info;
  while (nextMessage(info)) {
    if (!writer->Write(toMessage(info))) {
      // The stream is broken; its status says why.
      return base::makeError("send failed: " + statusText(writer->Finish()));
    }
  }
  // Ends the sending side, on which the server's Read returns false; answer is filled in once
  // Finish returns OK.
  writer->WritesDone();
  grpc::Status status = writer->Finish();
  if (!status.ok()) return base::makeError(statusText(status));
  // A false from the server is still a successful Result, distinct from an error.
  return answer.value();
}

}  // namespace vez::rpc
