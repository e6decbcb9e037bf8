// The daemon's loopback status interface: three plain-text paths, any method,
// served by cpp-httplib's own threads. The answers come from callbacks that
// must be thread-safe (they read the node's atomics).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/result.hpp"

namespace httplib {
class Server;
}

namespace vez::platform {

struct StatusSource {
  std::function<std::string()> virtualIp;  // "10.8.0.7/24", "<nil>/0" before an address is known
  std::function<std::string()> netmask;    // "24"
  std::function<bool()> pulseRunning;
};

class StatusServer {
 public:
  explicit StatusServer(StatusSource source);
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  // Opens 127.0.0.1:<port chosen by the system> and returns the port; the
  // listener accepts connections once this returns.
  base::Result<int> listen();
  // Serves on a thread of its own until stop(); onError gets the serving
  // error if serving ends by itself.
  void serveInBackground(std::function<void(const std::string&)> onError);
  void stop();

 private:
  StatusSource source_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

}  // namespace vez::platform
