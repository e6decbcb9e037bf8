// The public-address watcher (`NatTestSilent`): on a thread of its own, since
// one pass can take minutes against silent servers, it runs the NAT test
// against each STUN server, hands every mapped IP found to the callback, logs
// the last server's result and sleeps 600 s. Stopping wakes it at once and
// ends a test in progress within 100 ms; the destructor stops and joins.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vez::platform {

inline constexpr std::chrono::seconds kNatTestInterval{600};
// The first pass waits for the routers' first answers, so that an IP found
// can be compared with the external address they report.
inline constexpr std::chrono::seconds kNatTestFirstDelay{10};

class PublicAddressWatcher {
 public:
  // Called on the watcher's thread with each IP text found; post it to the
  // loop that owns the node.
  using Report = std::function<void(const std::string& ip)>;

  PublicAddressWatcher(std::vector<std::string> servers, Report report);
  ~PublicAddressWatcher();
  PublicAddressWatcher(const PublicAddressWatcher&) = delete;
  PublicAddressWatcher& operator=(const PublicAddressWatcher&) = delete;

  // Without servers, logs "no STUN server configured" and stays idle.
  void start();
  void stop();

 private:
  void NatTestSilent();
  // False when stopped while waiting.
  bool sleepFor(std::chrono::seconds duration);

  std::vector<std::string> servers_;
  Report report_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace vez::platform
