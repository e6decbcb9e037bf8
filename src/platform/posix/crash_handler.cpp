/*
 * Leaves a crash record and removes the lock file when the program fails, by one of three ways in:
 * a fatal signal, std::terminate, or an exception caught by runGuarded(). They share the helpers
 * that write the backtrace and the thread list straight to a descriptor. The signal and terminate
 * handlers take their paths from static buffers that installCrashHandler() fills before it arms
 * them.
 */
#include "platform/posix/crash_handler.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "base/logger.hpp"

namespace vez::platform {

namespace {

constexpr int kMaxFrames = 64;
// The failing thread's frames come first; thread names get what is left.
constexpr std::size_t kThreadListBudget = 16384;
constexpr std::size_t kAltStackBytes = 64 * 1024;

// Static buffers, so the signal handler needs no allocation; an empty lock path means there is
// nothing to remove.
char gCrashFile[PATH_MAX];
char gLockFile[PATH_MAX];
alignas(16) char gAltStack[kAltStackBytes];

// Bounded writer over a descriptor; async-signal-safe.
struct FdWriter {
  int fd;
  std::size_t left;
  void put(const char* s, std::size_t n) {
    if (n > left) n = left;
    while (n > 0) {
      ssize_t w = ::write(fd, s, n);
      if (w <= 0) return;
      s += w;
      n -= static_cast<std::size_t>(w);
      left -= static_cast<std::size_t>(w);
    }
  }
  void str(const char* s) { put(s, std::strlen(s)); }
  // Fills the buffer from its end: -15 stores "5", "1", then "-". Negating as unsigned keeps the
  // smallest long from overflowing, and the loop leaves index 0 free for the sign.
  void num(long v) {
    char buf[24];
    int i = sizeof buf;
    bool negative = v < 0;
    unsigned long u = negative ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
      buf[--i] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u > 0 && i > 1);
    if (negative) buf[--i] = '-';
    put(buf + i, sizeof buf - static_cast<std::size_t>(i));
  }
};

// Matches the records getdents64 returns. The name really runs on past its one declared byte up to
// a NUL, and reclen leads to the next record.
struct Dirent64 {
  unsigned long long ino;
  long long off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

void writeThreadName(FdWriter& w, const char* tid) {
  char path[64] = "/proc/self/task/";
  std::strncat(path, tid, 20);
  std::strcat(path, "/comm");
  char comm[32] = {0};
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  ssize_t n = fd >= 0 ? ::read(fd, comm, sizeof comm - 1) : 0;
  if (fd >= 0) ::close(fd);
  w.str("thread ");
  w.str(tid);
  w.str(" ");
  w.put(comm, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (n <= 0 || comm[n - 1] != '\n') w.str("\n");
}

// Every thread of the process by id and name, read with raw system calls.
void writeThreadList(int fd) {
  FdWriter w{fd, kThreadListBudget};
  w.str("\nthreads:\n");
  int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char buf[4096];
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long pos = 0; pos < n;) {
      auto* entry = reinterpret_cast<Dirent64*>(buf + pos);
      if (entry->name[0] != '.') writeThreadName(w, entry->name);
      pos += entry->reclen;
    }
  }
  ::close(dir);
}

void writeBacktrace(int fd) {
  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  backtrace_symbols_fd(frames, count, fd);
}

// The position equals the file size because the callers truncate on opening and write in sequence.
// The cut is needed since backtrace_symbols_fd writes past the FdWriter budgets.
void clampToLimit(int fd) {
  off_t size = ::lseek(fd, 0, SEEK_CUR);
  if (size > static_cast<off_t>(kMaxCrashRecordBytes)) {
    (void)::ftruncate(fd, static_cast<off_t>(kMaxCrashRecordBytes));
  }
}

void onFatalSignal(int signal) {
  int fd = ::open(gCrashFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    // This budget covers only the headline; the thread list has its own.
    FdWriter w{fd, 256};
    w.str("fatal signal ");
    w.num(signal);
    w.str(" (");
    w.str(strsignal(signal));
    w.str(")\n");
    writeBacktrace(fd);
    writeThreadList(fd);
    clampToLimit(fd);
    ::close(fd);
  }
  if (gLockFile[0] != '\0') ::unlink(gLockFile);
  ::_exit(1);
}

// Rethrowing is how the message of the current exception is reached; other thrown types, or a
// direct std::terminate, keep the plain text. Leaving by _exit instead of abort() avoids a
// SIGABRT, whose handler would overwrite this record.
void onTerminate() {
  std::string what = "uncaught exception";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what += ": " + std::string(e.what());
    } catch (...) {
    }
  }
  writeCrashRecord(gCrashFile, what);
  if (gLockFile[0] != '\0') ::unlink(gLockFile);
  base::logItems(what);
  ::_exit(1);
}

void copyPath(char* out, const std::string& path) {
  std::size_t n = path.size() < PATH_MAX - 1 ? path.size() : PATH_MAX - 1;
  std::memcpy(out, path.data(), n);
  out[n] = '\0';
}

}  // namespace

void installCrashHandler(const std::string& crashFile, const std::string& lockFile) {
  copyPath(gCrashFile, crashFile);
  copyPath(gLockFile, lockFile);
  // The first backtrace() call loads its unwinder (allocating); do it here,
  // not inside a signal handler.
  void* warm[1];
  (void)backtrace(warm, 1);
  // On its own stack the handler can still run when this thread's normal stack has overflowed.
  // SA_RESETHAND restores the default action on entry, so the same fault inside the handler ends
  // the process instead of looping.
  stack_t alt{};
  alt.ss_sp = gAltStack;
  alt.ss_size = sizeof gAltStack;
  sigaltstack(&alt, nullptr);
  struct sigaction action {};
  action.sa_handler = onFatalSignal;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &action, nullptr);
  std::set_terminate(onTerminate);
}

void writeCrashRecord(const std::string& crashFile, const std::string& what) {
  int fd = ::open(crashFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // The text may take a quarter of the record, 16384 bytes, which leaves room for the backtrace
  // and threads.
  FdWriter w{fd, kMaxCrashRecordBytes / 4};
  w.str(what.c_str());
  w.str("\n");
  writeBacktrace(fd);
  writeThreadList(fd);
  clampToLimit(fd);
  ::close(fd);
}

int runGuarded(const std::string& crashFile, const std::string& lockFile, const std::function<int()>& body) {
  std::string what;
  try {
    return body();
  } catch (const std::exception& e) {
    what = std::string("caught failure: ") + e.what();
  } catch (...) {
    what = "caught failure: unknown";
  }
  // The stack is already unwound here, so the backtrace shows this function and its callers, not
  // the place that threw.
  writeCrashRecord(crashFile, what);
  if (!lockFile.empty()) ::unlink(lockFile.c_str());
  base::logItems(what);
  return 1;
}

}  // namespace vez::platform
