// The update server as the updater and the publisher see it: the two calls
// of UpdateService. src/rpc implements it over gRPC; tests fake it.
#pragma once

#include <functional>
#include <string>

#include "base/result.hpp"
#include "updatetools/program_info.hpp"

namespace vez::updatetools {

class UpdateClient {
 public:
  virtual ~UpdateClient() = default;
  // "host:port" of the server, for log lines and download addresses.
  virtual const std::string& address() const = 0;
  // OnCheckProgram for programID: the newest publication, without data.
  virtual base::Result<ProgramInfo> CheckProgram(const std::string& programID) = 0;
  // OnPublishProgram: sends messages in order (stopping at the first failed
  // send) and returns the server's answer.
  virtual base::Result<bool> PublishMessages(const std::function<bool(ProgramInfo&)>& nextMessage) = 0;
};

}  // namespace vez::updatetools
