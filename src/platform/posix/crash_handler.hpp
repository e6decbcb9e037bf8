// Crash records: on a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// or an exception that escapes everything (std::terminate), write the stack
// trace of the failing thread and the names of all threads to the crash file
// (mode 0644, at most 65,536 bytes), remove the lock file, and end with
// status 1. The handler uses only async-signal-safe calls after install.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace vez::platform {

inline constexpr std::size_t kMaxCrashRecordBytes = 65536;

// Paths are copied at install time; lockFile may be empty (nothing removed).
void installCrashHandler(const std::string& crashFile, const std::string& lockFile);

// The record a guarded task writes for a caught failure: what, the current
// thread's backtrace and the thread names. Bounded like the handler's.
void writeCrashRecord(const std::string& crashFile, const std::string& what);

// Runs body and returns its status. An exception leaving it is a crash, not
// an ending: the crash record is written, the lock file removed (when not
// empty), the failure logged, and 1 returned.
int runGuarded(const std::string& crashFile, const std::string& lockFile, const std::function<int()>& body);

}  // namespace vez::platform
