/*
 * Takes SIGTERM and SIGINT synchronously with sigwait; blocking and waiting share one set, so a
 * signal waited for is also one blocked.
 */
#include "term_signals.hpp"

#include <csignal>

namespace vez::servers {

namespace {
sigset_t termSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

void blockTermSignals() {
  sigset_t set = termSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int waitTermSignal() {
  sigset_t set = termSet();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  return signal;
}

}  // namespace vez::servers
