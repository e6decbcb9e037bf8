#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "apps/veznet/commands.hpp"
#include "apps/veznet/daemon_control.hpp"
#include "apps/veznet/node_startup.hpp"
#include "apps/veznet/preparation.hpp"
#include "base/context.hpp"
#include "base/logger.hpp"
#include "platform/posix/crash_handler.hpp"
#include "platform/posix/daemon_spawn.hpp"
#include "platform/posix/loop_cancel.hpp"
#include "platform/posix/rotating_log.hpp"
#include "platform/posix/signal_watcher.hpp"
#include "platform/posix/system_clock.hpp"

namespace vez::veznet {

namespace {

const platform::SystemClock kClock;
// How long the signal watcher waits for the node's loop to run the cancel
// before it ends the process anyway.
constexpr std::chrono::seconds kCancelOnLoopBound{2};

// "-log=false" (or "-log false") discards the log; anything else writes
// log/<command-line group>.log beside the program.
void setUpLogging(Invocation& inv) {
  if (config::GetOsParameter(inv.args, "-log") == "false") {
    std::printf("hide logs....\n");
    base::Logger::instance().setSink(std::make_shared<base::NullSink>());
    return;
  }
  std::printf("show logs....\n");
  auto sink = platform::RotatingFileSink::open(inv.paths.UnderCurrentPath("log"),
                                               config::groupFileName(inv.commandLineGroup, ""), kClock);
  if (!sink) {
    base::logItems("log file:", sink.message());
    return;
  }
  base::Logger::instance().setSink(std::shared_ptr<base::LogSink>(std::move(*sink)));
}

// The signal watcher's work: remove this daemon's files and end at once.
void onTerminationSignal(Invocation& inv, const std::string& group, const std::function<void()>& exitfunc,
                         int signal) {
  base::logItems("系统信号:", platform::signalName(signal));
  removeDaemonFiles(inv, group);
  exitfunc();
  std::_Exit(0);
}

}  // namespace

int cmdDaemon(Invocation& inv) {
  setUpLogging(inv);
  platform::installCrashHandler(inv.paths.UnderCurrentPath(config::kCrashFile), inv.lockPath());
  config::PreparedNode node = prepareNode(inv);
  if (node.stop) return node.stop->status;
  if (!node.config) {
    // The reason is in the log and in exitreason.txt; no device without a configuration.
    base::logItems("no configuration: the node is not started");
    return 1;
  }
  base::Logger::instance().setDebug(node.config->Debug);
  base::Logger::instance().setNatDebug(node.switches.NatDebug);

  // The signal watcher's cancel is carried out on the node's loop.
  platform::LoopCancel stop(base::Context::root());
  std::function<void()> exitfunc = [&stop] { stop.cancel(kCancelOnLoopBound); };
  const std::string group = node.OriginGroupStr;
  platform::SignalWatcher watcher(
      [&inv, group, exitfunc](int signal) { onTerminationSignal(inv, group, exitfunc, signal); });
  // A failure escaping start-up or the node is a crash: record, lock removed, status 1.
  return platform::runGuarded(inv.paths.UnderCurrentPath(config::kCrashFile), inv.lockPath(),
                              [&] { return runNode(inv, node, stop); });
}

}  // namespace vez::veznet
