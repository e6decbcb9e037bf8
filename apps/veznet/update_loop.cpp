#include "apps/veznet/update_loop.hpp"

#include <unistd.h>

#include "apps/common/restart_self.hpp"
#include "apps/veznet/daemon_control.hpp"
#include "apps/veznet/update_words.hpp"
#include "base/logger.hpp"

namespace vez::veznet {

namespace {

// Starts the new program file as the daemon with the same options; the files
// of this daemon go first, so that the new one does not see itself running.
void restartAsDaemon(Invocation& inv, const std::string& group, const std::string& programPath) {
  std::vector<std::string> args(inv.args.begin() + 1, inv.args.end());
  common::RestartSelf(programPath, args, ownVersion(), [&] { removeDaemonFiles(inv, group); });
  // This process still runs the old program: keep the node up and say so.
  const std::string pid = std::to_string(::getpid()) + "\n";
  (void)inv.files.write(inv.lockPath(), base::asBytes(pid), config::kSharedFileMode);
  base::logItems(
      "the updated program could not be started; the node goes on with the previous one until restarted");
}

}  // namespace

std::unique_ptr<common::UpdateLoop> startUpdateLoop(Invocation& inv, const std::string& group) {
  if (auto note = common::takeRestartNote(inv.env)) {
    base::logItems("程序已更新到最新版本。", "updated from", note->fromVersion, "to", ownVersion(),
                   "; started by the previous daemon after the swap");
  }
  common::OwnProgram program = ownProgram(inv);
  const std::string path = program.path.valueOr("");
  return common::UpdateLoop::start(updateSettings(inv.env), program,
                                   [&inv, group, path] { restartAsDaemon(inv, group, path); });
}

}  // namespace vez::veznet
