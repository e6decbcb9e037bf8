#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/posix/event_loop.hpp"
#include "platform/posix/system_clock.hpp"
#include "platform/posix/worker_pool.hpp"

namespace vez::platform {
namespace {

using namespace std::chrono_literals;

TEST(EventLoop, WorkerResultsReturnToTheLoopThread) {
  SystemClock clock;
  EventLoop loop(clock);
  WorkerPool pool(loop, 2, 4);
  std::thread::id loopThread;
  std::atomic<int> continuations{0};
  std::vector<std::thread::id> seen;
  loop.post([&] {
    loopThread = std::this_thread::get_id();
    for (int i = 0; i < 8; ++i) {
      pool.submit([&] {
        return base::Task([&] {
          seen.push_back(std::this_thread::get_id());
          if (++continuations == 8) loop.stop();
        });
      });
    }
  });
  loop.after(10s, [&] { loop.stop(); });  // bound: never hang the suite
  loop.run();
  ASSERT_EQ(continuations.load(), 8);
  for (auto id : seen) EXPECT_EQ(id, loopThread);
}

TEST(EventLoop, TimersFireAndStopFromAnotherThread) {
  SystemClock clock;
  EventLoop loop(clock);
  int fired = 0;
  loop.after(20ms, [&] { ++fired; });
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    loop.stop();
  });
  loop.run();
  stopper.join();
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace vez::platform
