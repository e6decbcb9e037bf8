// The threaded ForkJoin runs every piece once, side by side, and returns
// only when all are done.
#include "platform/posix/thread_fork_join.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vez::platform {
namespace {

TEST(ThreadForkJoin, RunsEveryPieceOnceSideBySideAndWaitsForAll) {
  ThreadForkJoin work(3);
  EXPECT_EQ(work.width(), 3u);
  std::mutex m;
  std::set<std::thread::id> threads;
  std::vector<int> runs(3, 0);
  std::atomic<int> started{0};
  std::vector<std::function<void()>> pieces;
  for (int i = 0; i < 3; ++i) {
    pieces.push_back([&, i] {
      ++started;
      // Each waits until all have started: one after the other would never get here.
      for (int spins = 0; started.load() < 3 && spins < 5000; ++spins) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(i == 2 ? 20 : 0));
      std::lock_guard lock(m);
      threads.insert(std::this_thread::get_id());
      ++runs[i];
    });
  }
  work.runAll(pieces);
  std::lock_guard lock(m);
  EXPECT_EQ(runs, std::vector<int>({1, 1, 1}));  // the slowest included
  EXPECT_EQ(threads.size(), 3u);
  EXPECT_TRUE(threads.contains(std::this_thread::get_id()));
  work.runAll({});  // nothing to do is no fault
}

TEST(ThreadForkJoin, WidthFollowsTheCoresWithinItsBound) {
  EXPECT_GE(ThreadForkJoin().width(), 1u);
  EXPECT_LE(ThreadForkJoin().width(), ThreadForkJoin::kMaxWidth);
  EXPECT_EQ(ThreadForkJoin(64).width(), ThreadForkJoin::kMaxWidth);
}

}  // namespace
}  // namespace vez::platform
