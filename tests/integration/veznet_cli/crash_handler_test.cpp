#include "platform/posix/crash_handler.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <stdexcept>

#include "program_dir.hpp"

namespace vez::platform {
namespace {

using testing::TempDir;

struct CrashCase {
  const char* name;
  void (*crash)();
  const char* headline;
};

class CrashRecordTest : public ::testing::TestWithParam<CrashCase> {};

[[noreturn]] void segfault() {
  raise(SIGSEGV);
  std::abort();
}
void throwFromTask() { throw std::runtime_error("boom in a task"); }
// An exception leaving a noexcept frame reaches std::terminate at once
// (the death-test macro would otherwise catch it first).
void uncaught() noexcept { throwFromTask(); }
[[noreturn]] void aborts() { std::abort(); }

TEST_P(CrashRecordTest, WritesRecordRemovesLockAndExitsOne) {
  TempDir tmp;
  const std::string record = tmp / "handle_err.txt";
  const std::string lock = tmp / "g.lock";
  testing::writeFile(lock, "123\n");
  EXPECT_EXIT(
      {
        installCrashHandler(record, lock);
        GetParam().crash();
      },
      ::testing::ExitedWithCode(1), "");
  std::string text = testing::readFile(record);
  EXPECT_EQ(text.rfind(GetParam().headline, 0), 0u) << text;
  EXPECT_NE(text.find("threads:\n"), std::string::npos);
  EXPECT_LE(text.size(), kMaxCrashRecordBytes);
  EXPECT_FALSE(testing::fileExists(lock));
  struct stat st {};
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0644u & ~0022u);
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashRecordTest,
                         ::testing::Values(CrashCase{"Segfault", segfault, "fatal signal 11"},
                                           CrashCase{"Abort", aborts, "fatal signal 6"},
                                           CrashCase{"Uncaught", uncaught,
                                                     "uncaught exception: boom in a task"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CrashRecord, GuardedTaskRecordIsBounded) {
  TempDir tmp;
  writeCrashRecord(tmp / "handle_err.txt", std::string(200000, 'x'));
  std::string text = testing::readFile(tmp / "handle_err.txt");
  EXPECT_LE(text.size(), kMaxCrashRecordBytes);
  EXPECT_EQ(text.rfind("xxxx", 0), 0u);
}

struct GuardedCase {
  const char* name;
  std::function<int()> body;
  int status;
  const char* headline;  // nullptr: no record, lock kept
};

class GuardedRunTest : public ::testing::TestWithParam<GuardedCase> {};

// A failure that leaves the node must end like a crash, not like a clean stop.
TEST_P(GuardedRunTest, FailureTakesTheCrashPath) {
  TempDir tmp;
  const std::string record = tmp / "handle_err.txt";
  const std::string lock = tmp / "g.lock";
  testing::writeFile(lock, "123\n");
  EXPECT_EQ(runGuarded(record, lock, GetParam().body), GetParam().status);
  if (GetParam().headline == nullptr) {
    EXPECT_FALSE(testing::fileExists(record));
    EXPECT_TRUE(testing::fileExists(lock));
    return;
  }
  std::string text = testing::readFile(record);
  EXPECT_EQ(text.rfind(GetParam().headline, 0), 0u) << text;
  EXPECT_NE(text.find("threads:\n"), std::string::npos);
  EXPECT_FALSE(testing::fileExists(lock));
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, GuardedRunTest,
    ::testing::Values(GuardedCase{"CleanStop", [] { return 0; }, 0, nullptr},
                      GuardedCase{"StatusKept", [] { return 1; }, 1, nullptr},
                      GuardedCase{"Exception", []() -> int { throw std::runtime_error("loop broke"); }, 1,
                                  "caught failure: loop broke"},
                      GuardedCase{"NonStandardThrow", []() -> int { throw 7; }, 1,
                                  "caught failure: unknown"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vez::platform
