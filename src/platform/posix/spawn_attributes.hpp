// Start attributes for a program started from this process. The signal
// watcher blocks the termination signals in every thread, and a started
// program would inherit that mask: it gets the default dispositions and an
// empty mask instead, so it can be stopped like any other program.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace vez::platform {

class CleanSpawnAttributes {
 public:
  // extraFlags: further POSIX_SPAWN_* flags (POSIX_SPAWN_SETSID for a daemon).
  explicit CleanSpawnAttributes(short extraFlags = 0) {
    posix_spawnattr_init(&attr_);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_,
                             static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extraFlags));
  }
  ~CleanSpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  CleanSpawnAttributes(const CleanSpawnAttributes&) = delete;
  CleanSpawnAttributes& operator=(const CleanSpawnAttributes&) = delete;

  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace vez::platform
