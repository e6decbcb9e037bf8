#include "platform/posix/thread_fork_join.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace vez::platform {

ThreadForkJoin::ThreadForkJoin(std::size_t width) {
  if (width == 0) width = std::max(1u, std::thread::hardware_concurrency());
  width_ = std::min(width, kMaxWidth);
}

void ThreadForkJoin::runAll(std::span<const std::function<void()>> pieces) {
  if (pieces.empty()) return;
  std::vector<std::jthread> others;
  others.reserve(pieces.size() - 1);
  std::size_t next = 1;
  for (; next < pieces.size(); ++next) {
    try {
      others.emplace_back(pieces[next]);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the rest run here
    }
  }
  pieces[0]();
  for (; next < pieces.size(); ++next) pieces[next]();
  // The jthreads join as they go out of scope.
}

}  // namespace vez::platform
