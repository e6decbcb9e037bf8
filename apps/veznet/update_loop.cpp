#include "apps/veznet/update_loop.hpp"

#include <unistd.h>

#include <cstdlib>

#include "apps/veznet/daemon_control.hpp"
#include "apps/veznet/update_words.hpp"
#include "base/logger.hpp"
#include "platform/http/http_client.hpp"
#include "platform/posix/daemon_spawn.hpp"
#include "platform/posix/download_files.hpp"
#include "rpc/update_client.hpp"
#include "updatetools/updater.hpp"

namespace vez::veznet {

namespace {

constexpr int kRestartAttempts = 5;
constexpr std::chrono::seconds kRestartRetry{1};
constexpr int kUpdateParts = 6;
// Tells the daemon started after a swap which version it replaced: the new
// daemon truncates the log, so it says so itself.
constexpr const char* kUpdatedFromVariable = "VEZ_UPDATED_FROM";

}  // namespace

std::unique_ptr<UpdateLoop> UpdateLoop::start(Invocation& inv, const std::string& group) {
  if (const std::string from = inv.env(kUpdatedFromVariable); !from.empty()) {
    base::logItems("程序已更新到最新版本。", "updated from", from, "to", ownVersion(),
                   "; started by the previous daemon after the swap");
    ::unsetenv(kUpdatedFromVariable);
  }
  UpdateSettings settings = updateSettings(inv.env);
  if (settings.server.empty()) {
    base::debugItems("no update server set (VEZ_UPDATE_SERVER): self-update is off");
    return nullptr;
  }
  auto path = ownProgramPath(inv);
  if (!path) {
    base::logItems("self-update is off:", path.message());
    return nullptr;
  }
  std::unique_ptr<UpdateLoop> loop(new UpdateLoop(inv, group, std::move(settings), std::move(*path)));
  loop->thread_ = std::thread([raw = loop.get()] { raw->run(); });
  return loop;
}

UpdateLoop::UpdateLoop(Invocation& inv, std::string group, UpdateSettings settings, std::string programPath)
    : inv_(inv),
      group_(std::move(group)),
      settings_(std::move(settings)),
      programPath_(std::move(programPath)) {}

UpdateLoop::~UpdateLoop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool UpdateLoop::waitNext() {
  const std::chrono::seconds wait = settings_.intervalSeconds
                                        ? std::chrono::seconds(*settings_.intervalSeconds)
                                        : updatetools::updateWait(random_);
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, wait, [this] { return stopping_; });
}

void UpdateLoop::run() {
  rpc::GrpcUpdateClient client(settings_.server);
  platform::HttpDownloadClient http;
  platform::PosixDownloadFiles files;
  platform::ThreadPartRunner runner;
  updatetools::NoProgress progress;
  updatetools::Downloader downloader(http, files, runner, progress, {kUpdateParts, true});
  updatetools::UpdateSettings update{programPath_, ownProgramName(), ownVersion(), {}};
  while (waitNext()) {
    // Read each time: an operator may add the key while the node runs.
    if (!settings_.pubkeyFile.empty()) update.publicKeyPem = files.read(settings_.pubkeyFile).valueOr({});
    updatetools::Updater updater(client, downloader, files, update);
    if (updater.UpdateSelf()) restartAsDaemon();
  }
}

void UpdateLoop::restartAsDaemon() {
  std::vector<std::string> args(inv_.args.begin() + 1, inv_.args.end());
  ::setenv(kUpdatedFromVariable, ownVersion(), 1);
  for (int attempt = 1; attempt <= kRestartAttempts; ++attempt) {
    removeDaemonFiles(inv_, group_);
    auto pid = platform::spawnDetached(programPath_, args);
    if (pid) {
      base::logItems("the updated program runs as the daemon now, process", *pid, "; this process ends");
      std::_Exit(0);
    }
    base::logItems("cannot start the updated program:", pid.message());
    std::this_thread::sleep_for(kRestartRetry);
  }
  // This process still runs the old program: keep the node up and say so.
  const std::string pid = std::to_string(::getpid()) + "\n";
  (void)inv_.files.write(inv_.lockPath(), base::asBytes(pid), config::kSharedFileMode);
  base::logItems(
      "the updated program could not be started; the node goes on with the previous one until restarted");
}

}  // namespace vez::veznet
