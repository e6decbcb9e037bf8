#include "platform/posix/signal_watcher.hpp"

#include <signal.h>

#include <cerrno>
#include <ctime>

namespace vez::platform {

namespace {
// How often the thread looks at its stop flag; bounds destruction time.
constexpr long kPollNanoseconds = 200'000'000;

sigset_t watchedSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : SignalWatcher::daemonSignals()) sigaddset(&set, s);
  return set;
}
}  // namespace

std::vector<int> SignalWatcher::daemonSignals() { return {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGTSTP}; }

SignalWatcher::SignalWatcher(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  sigset_t set = watchedSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::thread([this] { watch(); });
}

SignalWatcher::~SignalWatcher() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void SignalWatcher::watch() {
  const sigset_t set = watchedSet();
  const timespec poll{0, kPollNanoseconds};
  while (!stopping_) {
    int s = sigtimedwait(&set, nullptr, &poll);
    if (s < 0) continue;  // EAGAIN (time-out) or EINTR
    if (onSignal_) onSignal_(s);
    return;
  }
}

}  // namespace vez::platform
