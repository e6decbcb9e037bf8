#include "platform/posix/signal_watcher.hpp"

#include <pthread.h>
#include <signal.h>

namespace vez::platform {

namespace {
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
  // A signal aimed at the watcher thread alone ends its wait: no timed
  // polling, which woke an idle daemon five times a second (and the timed
  // wait is not on every system). A thread that already returned ignores it.
  if (thread_.joinable()) {
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }
}

void SignalWatcher::watch() {
  const sigset_t set = watchedSet();
  for (;;) {
    int s = 0;
    if (sigwait(&set, &s) != 0) continue;
    if (stopping_) return;  // the destructor's wake, or a signal racing it
    if (onSignal_) onSignal_(s);
    return;
  }
}

}  // namespace vez::platform
