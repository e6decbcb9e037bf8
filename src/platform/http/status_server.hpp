// Loopback HTTP servers of the programs: plain-text paths, any method,
// served by cpp-httplib's own threads on 127.0.0.1. The answers come from
// callbacks that must be thread-safe: they read atomics, or ask the owning
// loop for a copy (see EventLoop::callOnLoop) and may then find it busy.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace httplib {
class Server;
}

namespace vez::platform {

struct HttpPath {
  std::string path;
  std::string contentType;
  // The body; none: the owner could not answer in time (503, try again).
  std::function<std::optional<std::string>()> body;
};

class LoopbackHttp {
 public:
  explicit LoopbackHttp(std::vector<HttpPath> paths);
  ~LoopbackHttp();
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  // Opens 127.0.0.1:port (0: chosen by the system) and returns the port; the
  // listener accepts connections once this returns.
  base::Result<int> listen(int port = 0);
  // Serves on a thread of its own until stop(); onError gets the serving
  // error if serving ends by itself.
  void serveInBackground(std::function<void(const std::string&)> onError);
  void stop();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

// The node's status interface: the three paths every node has, plus the
// operator's paths (peers, metrics).
struct StatusSource {
  std::function<std::string()> virtualIp;  // "10.8.0.7/24", "<nil>/0" before an address is known
  std::function<std::string()> netmask;    // "24"
  std::function<bool()> pulseRunning;
  std::vector<HttpPath> extra;
};

class StatusServer : public LoopbackHttp {
 public:
  explicit StatusServer(StatusSource source);
};

// GET http://127.0.0.1:port<path> with short time-outs: the body of a 200
// answer, else an error naming the status or the connection failure.
base::Result<std::string> loopbackGet(int port, const std::string& path);

}  // namespace vez::platform
