#include "apps/vezdesk/transfer_runtime.hpp"

namespace vez::desk::app {

TransferRuntime::TransferRuntime(EventSink& events, int peerPort)
    : transfer_(loop_, files_, caller_, events, peerPort),
      host_(transfer_.service(), [this](base::Task task) { loop_.postFromAnyThread(std::move(task)); }) {}

void TransferRuntime::stop() {
  // The service's calls wait for the loop, so it goes first.
  host_.shutdown();
  loop_.stop();
  if (loopThread_.joinable()) loopThread_.join();
}

base::Result<int> TransferRuntime::start(const std::string& listenAddress) {
  auto port = host_.start(listenAddress);
  if (port && !loopThread_.joinable()) loopThread_ = std::thread([this] { loop_.run(); });
  return port;
}

}  // namespace vez::desk::app
