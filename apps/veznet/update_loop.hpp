// The daemon's self-update loop, on a thread of its own (never on the node's
// loop or its worker pool): wait, ask the update server, and after a checked
// swap of the program file start the new file as the daemon with the same
// options and end this process, so the node is down only for a restart.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "apps/veznet/invocation.hpp"
#include "apps/veznet/update_settings.hpp"
#include "platform/posix/system_clock.hpp"

namespace vez::veznet {

class UpdateLoop {
 public:
  // Null (with a log line) when updates are off. inv must outlive the loop;
  // group names the daemon's files.
  static std::unique_ptr<UpdateLoop> start(Invocation& inv, const std::string& group);
  ~UpdateLoop();
  UpdateLoop(const UpdateLoop&) = delete;
  UpdateLoop& operator=(const UpdateLoop&) = delete;

 private:
  UpdateLoop(Invocation& inv, std::string group, UpdateSettings settings, std::string programPath);
  void run();
  // False when the loop is being stopped.
  bool waitNext();
  void restartAsDaemon();

  Invocation& inv_;
  std::string group_;
  UpdateSettings settings_;
  std::string programPath_;
  platform::SystemRandom random_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vez::veznet
