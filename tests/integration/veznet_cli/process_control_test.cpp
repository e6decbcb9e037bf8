#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <thread>

#include "platform/posix/daemon_spawn.hpp"
#include "platform/posix/process_runner.hpp"
#include "platform/posix/signal_watcher.hpp"

namespace vez::platform {
namespace {

TEST(SignalWatcher, HandsTheFirstTerminationSignalToItsCallback) {
  std::atomic<int> received{0};
  {
    SignalWatcher watcher([&](int s) { received = s; });
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    for (int i = 0; i < 100 && received == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(received.load(), SIGTERM);
  EXPECT_EQ(signalName(SIGTERM), "terminated");
  EXPECT_EQ(signalName(SIGINT), "interrupt");
}

// The watcher waits without a time-out; its destructor must still end the
// wait, and that wake must not reach the callback as a signal. (A hang here
// ends at the suite's time-out.)
TEST(SignalWatcher, EndsWithoutASignalAndReportsNone) {
  std::atomic<int> calls{0};
  for (int i = 0; i < 3; ++i) {
    SignalWatcher watcher([&](int) { ++calls; });
  }
  EXPECT_EQ(calls, 0);
}

TEST(SpawnDetached, ChildLeadsItsOwnSessionWithNullStreams) {
  auto pid = spawnDetached("sleep", {"5"});
  ASSERT_TRUE(pid) << pid.message();
  EXPECT_EQ(::getsid(*pid), *pid);
  for (int fd = 0; fd <= 2; ++fd) {
    std::error_code ec;
    auto target =
        std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/fd/" + std::to_string(fd), ec);
    EXPECT_EQ(target.string(), "/dev/null") << "fd " << fd;
  }
  EXPECT_TRUE(processAlive(*pid));
  ASSERT_TRUE(sendSignal(*pid, SIGTERM));
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  EXPECT_TRUE(WIFSIGNALED(status));
}

// The node blocks its termination signals in every thread (the signal
// watcher); the commands it runs must not inherit that, or SIGTERM would not
// stop them.
TEST(ProcessRunner, CommandsStartWithNoSignalBlocked) {
  sigset_t blocked, before;
  sigemptyset(&blocked);
  for (int s : SignalWatcher::daemonSignals()) sigaddset(&blocked, s);
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  ProcessRunner runner;
  auto out = runner.capture({"grep", "SigBlk", "/proc/self/status"});
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(out) << out.message();
  EXPECT_EQ(*out, "SigBlk:\t0000000000000000");
}

TEST(SpawnDetached, MissingProgramIsAnError) {
  auto pid = spawnDetached("/nonexistent/veznet", {"daemon"});
  ASSERT_FALSE(pid);
  EXPECT_NE(pid.message().find("/nonexistent/veznet"), std::string::npos);
}

TEST(ParseProcessId, OnlyPositiveIdsInRange) {
  EXPECT_EQ(parseProcessId("123").valueOr(-1), 123);
  for (const char* bad : {"", "0", "00", "-1", "12a", "99999999999999999999", "4194305"}) {
    EXPECT_FALSE(parseProcessId(bad)) << bad;
  }
  EXPECT_FALSE(processAlive(0));
}

}  // namespace
}  // namespace vez::platform
