#include "platform/posix/loop_cancel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/posix/system_clock.hpp"

namespace vez::platform {
namespace {

using namespace std::chrono_literals;

// The signal watcher's view: cancel from a thread of its own.
TEST(LoopCancel, ACancelFromAnotherThreadRunsOnTheLoop) {
  SystemClock clock;
  EventLoop loop(clock);
  LoopCancel stop(base::Context::root());
  std::thread::id cancelledOn;
  stop.root()->onCancel([&] {
    cancelledOn = std::this_thread::get_id();
    loop.stop();
  });
  std::thread::id loopThread;
  std::thread runner([&] {
    LoopCancel::Attachment attached(stop, loop);
    loopThread = std::this_thread::get_id();
    loop.after(10s, [&] { loop.stop(); });  // bound: never hang the suite
    loop.run();
  });
  // Until the loop is attached a cancel would run here; wait for it (bounded).
  std::atomic<bool> running{false};
  loop.postFromAnyThread([&] { running = true; });
  for (int i = 0; i < 1000 && !running; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(running);
  EXPECT_TRUE(stop.cancel(5s));
  runner.join();
  EXPECT_TRUE(stop.root()->cancelled());
  EXPECT_EQ(cancelledOn, loopThread);
}

TEST(LoopCancel, WithoutALoopTheCancelRunsAtOnce) {
  LoopCancel stop(base::Context::root());
  EXPECT_TRUE(stop.cancel(1s));
  EXPECT_TRUE(stop.root()->cancelled());
}

TEST(LoopCancel, ALoopThatDoesNotRunLeavesTheCancelUndoneAfterTheBound) {
  SystemClock clock;
  EventLoop loop(clock);
  LoopCancel stop(base::Context::root());
  LoopCancel::Attachment attached(stop, loop);
  EXPECT_FALSE(stop.cancel(50ms));
  EXPECT_FALSE(stop.root()->cancelled()) << "never touched from the wrong thread";
}

}  // namespace
}  // namespace vez::platform
