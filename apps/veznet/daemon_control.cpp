/*
 * Starts, stops and queries the background process, with the lock file as the only record of its
 * process id. Starting goes through stopping first, so an old lock file is gone before the new
 * process is spawned. Stopping and querying both take the id from the file's digits and validate
 * it before use.
 */
#include "apps/veznet/daemon_control.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/posix/daemon_spawn.hpp"

namespace vez::veznet {

namespace {
// Drops everything but digits, so "4711\n" gives "4711"; an unreadable file gives an empty string.
std::string lockDigits(Invocation& inv) {
  auto data = inv.files.read(inv.lockPath());
  std::string digits;
  if (!data) return digits;
  for (auto b : *data) {
    if (b >= '0' && b <= '9') digits.push_back(static_cast<char>(b));
  }
  return digits;
}
}  // namespace

// Any stat failure, such as a directory that may not be searched, counts as absent too.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string stopDaemon(Invocation& inv, const std::string& group) {
  if (!exists(inv.lockPath())) return {};
  std::string digits = lockDigits(inv);
  // Only a real process id: 0 or an empty text must never reach kill(),
  // where they would address a whole process group.
  if (auto pid = platform::parseProcessId(digits)) (void)platform::sendSignal(*pid, SIGTERM);
  (void)inv.files.remove(inv.lockPath());
  (void)inv.files.remove(inv.paths.UnderConfigPath(config::groupFileName(group, "-pulse.dat")));
  (void)inv.files.remove(inv.paths.UnderConfigPath(config::groupFileName(group, ".ip")));
  // Returned even if they formed no valid id and no signal was sent.
  return digits;
}

void removeDaemonFiles(Invocation& inv, const std::string& group) {
  (void)inv.files.remove(inv.lockPath());
  for (const char* suffix : {"-pulse.dat", ".ip", ".port"}) {
    (void)inv.files.remove(inv.paths.UnderConfigPath(config::groupFileName(group, suffix)));
  }
}

// The group plays no part; the lock file alone decides.
std::pair<bool, int> statusDaemon(Invocation& inv, bool show, const std::string& /*group*/) {
  if (!exists(inv.lockPath())) {
    if (show) std::printf("can not find %s\nveznet not started.\n", inv.lockPath().c_str());
    return {false, -1};
  }
  // A lock file left by a process that has ended reports as not started, and the file stays in
  // place.
  auto pid = platform::parseProcessId(lockDigits(inv));
  if (pid && platform::processAlive(*pid)) {
    if (show) std::printf("veznet service(%d) is running......\n", *pid);
    return {true, *pid};
  }
  if (show) std::printf("veznet not started.\n");
  return {false, -1};
}

int startDaemon(Invocation& inv, const std::vector<std::string>& args, const std::string& group) {
  stopDaemon(inv, group);
  // The command word comes first: args {"-gn", "G"} make the child run "daemon -gn G".
  std::vector<std::string> childArgs{"daemon"};
  childArgs.insert(childArgs.end(), args.begin(), args.end());
  auto pid = platform::spawnDetached(inv.args[0], childArgs);
  if (!pid) {
    std::printf("%s\n", pid.message().c_str());
    return -1;
  }
  return *pid;
}

}  // namespace vez::veznet
