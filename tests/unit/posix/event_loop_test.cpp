#include "platform/posix/event_loop.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/system_clock.hpp"
#include "platform/posix/worker_pool.hpp"

namespace vez::platform {
namespace {

using namespace std::chrono_literals;

TEST(EventLoop, WorkerResultsReturnToTheLoopThread) {
  SystemClock clock;
  EventLoop loop(clock);
  WorkerPool pool(loop, 2, 8);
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

// The loop hands work to the pool; a full queue must refuse, not block the
// loop, and the refused caller hears back on the loop (never inside submit, so
// a caller that retries cannot recurse).
TEST(EventLoop, FullWorkerPoolRefusesInsteadOfWaiting) {
  SystemClock clock;
  EventLoop loop(clock);
  WorkerPool pool(loop, 1, 1);
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::vector<int> done;
  auto finish = [&](int id) {
    done.push_back(id);
    if (done.size() == 3) loop.stop();
  };
  auto job = [&](int id, bool hold) {
    return [&, id, hold] {
      started = true;
      while (hold && !release) std::this_thread::sleep_for(1ms);
      return base::Task([&, id] { finish(id); });
    };
  };
  loop.post([&] {
    EXPECT_TRUE(pool.submit(job(1, true)));
    while (!started) std::this_thread::sleep_for(1ms);              // job 1 has left the queue
    EXPECT_TRUE(pool.submit(job(2, false)));                        // fills the queue
    EXPECT_FALSE(pool.submit(job(3, false), [&] { finish(-3); }));  // refused at once
    EXPECT_TRUE(done.empty());                                      // the refusal arrives later, on the loop
    EXPECT_EQ(pool.refused(), 1u);
    release = true;
  });
  loop.after(10s, [&] { loop.stop(); });  // bound: never hang the suite
  loop.run();
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done.front(), -3);
  EXPECT_EQ(std::vector<int>(done.begin() + 1, done.end()), (std::vector<int>{1, 2}));
  EXPECT_EQ(pool.refused(), 1u);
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

// A timer due in a fraction of a millisecond must be waited for, not spun
// for: the loop used to round the wait down to 0 ms and go round until due.
TEST(EventLoop, SubMillisecondTimerIsWaitedForNotSpunFor) {
  SystemClock clock;
  EventLoop loop(clock);
  int waits = 0;
  loop.beforeEachWait([&] { ++waits; });
  loop.after(1500us, [&] { loop.stop(); });
  loop.after(10s, [&] { loop.stop(); });  // bound: never hang the suite
  loop.run();
  EXPECT_LE(waits, 4);
}

// A callback may unwatch its own descriptor, and replace itself, and go on
// using what it captured: the loop keeps it alive for the whole call.
TEST(EventLoop, CallbackOutlivesItsOwnUnwatch) {
  SystemClock clock;
  EventLoop loop(clock);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string label(64, 'x');  // a capture too large for std::function's inline storage
  std::vector<std::string> calls;
  loop.watchReadable(fds[0], [&, label] {
    loop.unwatch(fds[0]);
    loop.watchReadable(fds[0], [] {});
    loop.unwatch(fds[0]);
    calls.push_back(label);
    loop.stop();
  });
  ASSERT_EQ(write(fds[1], "a", 1), 1);
  loop.after(10s, [&] { loop.stop(); });  // bound: never hang the suite
  loop.run();
  close(fds[0]);
  close(fds[1]);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], label);
}

}  // namespace
}  // namespace vez::platform
