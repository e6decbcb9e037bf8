// Waits for the daemon's termination signals on a thread of its own and
// hands the first one to a callback (which usually ends the process). The
// signals are blocked in the constructing thread, so construct it before any
// other thread exists; threads started later inherit the block.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace vez::platform {

class SignalWatcher {
 public:
  // Interrupt, hang-up, termination, quit and terminal stop (SIGKILL cannot
  // be caught; asking for it would be a no-op).
  static std::vector<int> daemonSignals();

  // onSignal runs on the watcher thread, once, with the signal number.
  explicit SignalWatcher(std::function<void(int)> onSignal);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  void watch();

  std::function<void(int)> onSignal_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vez::platform
