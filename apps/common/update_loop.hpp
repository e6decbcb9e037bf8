// The self-update loop of both programs, on a thread of its own (never on a
// node's loop, a worker pool or the window's thread): wait, ask the update
// server, download and check a newer program, swap it in, then hand over to
// the program's own restart.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "apps/common/update_settings.hpp"
#include "apps/common/update_words.hpp"
#include "platform/posix/system_clock.hpp"

namespace vez::common {

class UpdateLoop {
 public:
  // Runs on the loop's thread after the program file was replaced; when it
  // returns (the new program could not be started) the loop goes on.
  using AfterSwap = std::function<void()>;

  // Null, with a log line, when updates are off (no server) or the program
  // file is not known.
  static std::unique_ptr<UpdateLoop> start(UpdateSettings settings, const OwnProgram& program,
                                           AfterSwap afterSwap);
  // Stops the loop and waits for it; a download under way stops at its next
  // piece (its parts stay for the next run).
  ~UpdateLoop();
  UpdateLoop(const UpdateLoop&) = delete;
  UpdateLoop& operator=(const UpdateLoop&) = delete;

 private:
  UpdateLoop(UpdateSettings settings, std::string path, std::string name, std::string version,
             AfterSwap afterSwap);
  void run();
  // False when the loop is being stopped.
  bool waitNext();

  UpdateSettings settings_;
  std::string path_;
  std::string name_;
  std::string version_;
  AfterSwap afterSwap_;
  platform::SystemRandom random_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};  // also read by the download's parts
  std::thread thread_;
};

}  // namespace vez::common
