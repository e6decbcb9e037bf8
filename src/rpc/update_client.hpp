// The programs' calls to the update server over gRPC with the shared client
// settings: OnCheckProgram (10 s to connect, 10 s deadline) and
// OnPublishProgram (5 s to connect, 2 h deadline). Each call opens its own
// connection and closes it when it ends. Calls block: never on the node's loop.
#pragma once

#include <string>

#include "updatetools/update_client.hpp"

namespace vez::rpc {

class GrpcUpdateClient final : public updatetools::UpdateClient {
 public:
  explicit GrpcUpdateClient(std::string address) : address_(std::move(address)) {}

  const std::string& address() const override { return address_; }
  // A connection failure is logged as "<address> 连接失败，错误： <error>";
  // call errors come back as "CODE: message".
  base::Result<updatetools::ProgramInfo> CheckProgram(const std::string& programID) override;
  base::Result<bool> PublishMessages(
      const std::function<bool(updatetools::ProgramInfo&)>& nextMessage) override;

 private:
  std::string address_;
};

}  // namespace vez::rpc
