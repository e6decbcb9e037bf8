/*
 * Runs a periodic job on one background thread that can be ended early. start launches the loop,
 * which waits, tests the servers in turn, reports and waits again. stop sets stopping_, which the
 * waits check and the running test is handed, then joins. stopping_ is not cleared again, so a
 * later start yields a thread that ends at its first wait.
 */
#include "platform/posix/public_address_watcher.hpp"

#include "base/logger.hpp"
#include "platform/posix/stun_client.hpp"
#include "stun/server_list.hpp"

namespace vez::platform {

PublicAddressWatcher::PublicAddressWatcher(std::vector<std::string> servers, Report report)
    : servers_(std::move(servers)), report_(std::move(report)) {}

PublicAddressWatcher::~PublicAddressWatcher() { stop(); }

void PublicAddressWatcher::start() {
  if (servers_.empty()) {
    base::logItems("Public address watcher:", stun::kNoServerConfigured);
    return;
  }
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { NatTestSilent(); });
}

void PublicAddressWatcher::stop() {
  {
    // Set under the mutex so that the flag cannot change between sleepFor's check and its wait,
    // which would lose the wake-up.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool PublicAddressWatcher::sleepFor(std::chrono::seconds duration) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void PublicAddressWatcher::NatTestSilent() {
  if (!sleepFor(kNatTestFirstDelay)) return;
  StunClient client;  // quiet: debug and info logging off
  while (true) {
    stun::DiscoverResult last;
    for (const auto& server : servers_) {
      client.serverAddr = server;
      last = client.Discover(&stopping_);
      if (stopping_) return;
      if (last.error.empty() && last.mapped && report_) report_(last.mapped->ip);
    }
    base::logItems("Find NAT Type, Result:", wire::String(last.type),
                   "Host:", last.mapped ? last.mapped->String() : std::string("<nil>"));
    if (!sleepFor(kNatTestInterval)) return;
  }
}

}  // namespace vez::platform
