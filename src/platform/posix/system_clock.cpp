/*
 * Draws random bytes from the kernel, either directly or through a pool that serves small
 * requests.
 */
#include "platform/posix/system_clock.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace vez::platform {

void SystemRandom::fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

PooledRandom::~PooledRandom() { std::fill(pool_.begin(), pool_.end(), std::uint8_t{0}); }

void PooledRandom::fill(std::span<std::uint8_t> out) {
  if (out.size() > kLargestPooledRequest) {
    system_.fill(out);
    return;
  }
  // used_ starts at kPoolBytes, so the first non-empty request fills the pool. With 6 bytes left,
  // a request for 12 refills it and the 6 are overwritten unused.
  if (kPoolBytes - used_ < out.size()) {
    system_.fill(pool_);
    used_ = 0;
  }
  auto from = pool_.begin() + static_cast<std::ptrdiff_t>(used_);
  std::copy_n(from, out.size(), out.begin());
  std::fill_n(from, out.size(), std::uint8_t{0});
  used_ += out.size();
}

}  // namespace vez::platform
