/*
 * Runs self-update on a background thread. start() gives up when the server or the program path is
 * unknown; otherwise it builds the object and lets the thread use it through a raw pointer. The
 * thread waits first and then tries one update, round after round. The destructor sets the stop
 * flag, wakes the wait and joins, so the object outlives the thread's use of it.
 */
#include "apps/common/update_loop.hpp"

#include "apps/common/console_progress.hpp"
#include "base/logger.hpp"
#include "platform/http/http_client.hpp"
#include "platform/posix/download_files.hpp"
#include "rpc/update_client.hpp"
#include "updatetools/updater.hpp"

namespace vez::common {

namespace {

constexpr int kUpdateParts = 6;

}  // namespace

std::unique_ptr<UpdateLoop> UpdateLoop::start(UpdateSettings settings, const OwnProgram& program,
                                              AfterSwap afterSwap) {
  if (settings.server.empty()) {
    base::debugItems("no update server set (VEZ_UPDATE_SERVER): self-update is off");
    return nullptr;
  }
  if (!program.path) {
    base::logItems("self-update is off:", program.path.message());
    return nullptr;
  }
  std::unique_ptr<UpdateLoop> loop(new UpdateLoop(std::move(settings), *program.path, program.name,
                                                  program.version, std::move(afterSwap)));
  // Started after the constructor has finished, so run() finds the members it uses initialised.
  loop->thread_ = std::thread([raw = loop.get()] { raw->run(); });
  return loop;
}

UpdateLoop::UpdateLoop(UpdateSettings settings, std::string path, std::string name, std::string version,
                       AfterSwap afterSwap)
    : settings_(std::move(settings)),
      path_(std::move(path)),
      name_(std::move(name)),
      version_(std::move(version)),
      afterSwap_(std::move(afterSwap)) {}

UpdateLoop::~UpdateLoop() {
  {
    // The flag is atomic, yet it is set under the mutex: otherwise the notification could fall
    // between the waiter's test of the flag and its sleep, and the join would last a whole
    // interval.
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
  // wait_for returns the predicate's value: a timeout with the flag clear gives true here, a stop
  // gives false.
  return !wake_.wait_for(lock, wait, [this] { return stopping_.load(); });
}

void UpdateLoop::run() {
  rpc::GrpcUpdateClient client(settings_.server);
  platform::HttpDownloadClient http;
  platform::PosixDownloadFiles files;
  platform::ThreadPartRunner runner;
  ConsoleProgress progress;
  updatetools::Downloader::Options options;
  options.concurrency = kUpdateParts;
  options.resume = true;
  options.stopped = [this] { return stopping_.load(); };
  updatetools::Downloader downloader(http, files, runner, progress, options);
  updatetools::UpdateSettings update{path_, name_, version_, {}};
  while (waitNext()) {
    // Read each time: an operator may add the key while the program runs.
    update.publicKeyPem =
        settings_.pubkeyFile.empty() ? base::Bytes{} : files.read(settings_.pubkeyFile).valueOr({});
    updatetools::Updater updater(client, downloader, files, update);
    // A program that is ending runs the new file at its next start instead.
    if (updater.UpdateSelf() && !stopping_ && afterSwap_) afterSwap_();
  }
}

}  // namespace vez::common
