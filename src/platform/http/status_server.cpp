#include "platform/http/status_server.hpp"

#include <httplib.h>

#include <chrono>

namespace vez::platform {

namespace {
constexpr auto kStartWait = std::chrono::seconds(5);
constexpr int kClientConnectSeconds = 2;
constexpr int kClientReadSeconds = 5;
constexpr const char* kPlainText = "text/plain; charset=utf-8";

// Wraps a callback that always has an answer, so these paths never take the 503 branch. The
// callback must be set, since calling an empty std::function throws.
HttpPath fixed(const char* path, std::function<std::string()> body) {
  return {path, kPlainText, [body = std::move(body)] { return std::optional<std::string>(body()); }};
}

std::vector<HttpPath> statusPaths(StatusSource source) {
  std::vector<HttpPath> paths;
  paths.push_back(fixed("/getvirtualip", source.virtualIp));
  paths.push_back(fixed("/getnetmask", source.netmask));
  paths.push_back(fixed("/getpulsestatus", [running = source.pulseRunning] {
    return std::string(running() ? "running" : "stoped");
  }));
  // httplib tries handlers in the order they were registered, so an extra entry cannot replace one
  // of the paths above.
  for (auto& extra : source.extra) paths.push_back(std::move(extra));
  return paths;
}
}  // namespace

LoopbackHttp::LoopbackHttp(std::vector<HttpPath> paths) : server_(std::make_unique<httplib::Server>()) {
  for (auto& path : paths) {
    // The entry is captured by value because the vector is gone once the constructor returns,
    // while the handlers live as long as the server.
    auto handler = [path](const httplib::Request&, httplib::Response& res) {
      auto body = path.body();
      if (!body) {
        res.status = 503;
        res.set_content("busy, try again", kPlainText);
        return;
      }
      res.status = 200;
      res.set_content(*body, path.contentType.c_str());
    };
    // Every method gets the same answer.
    server_->Get(path.path, handler);
    server_->Post(path.path, handler);
    server_->Put(path.path, handler);
    server_->Delete(path.path, handler);
    server_->Patch(path.path, handler);
    server_->Options(path.path, handler);
  }
}

LoopbackHttp::~LoopbackHttp() { stop(); }

base::Result<int> LoopbackHttp::listen(int port) {
  if (port == 0) {
    int bound = server_->bind_to_any_port("127.0.0.1");
    if (bound <= 0) return base::makeError("listen tcp 127.0.0.1:0: cannot bind");
    return bound;
  }
  if (!server_->bind_to_port("127.0.0.1", port)) {
    return base::makeError("listen tcp 127.0.0.1:" + std::to_string(port) + ": cannot bind (port in use?)");
  }
  return port;
}

void LoopbackHttp::serveInBackground(std::function<void(const std::string&)> onError) {
  // onError runs on the serving thread itself, so it must not call stop(), which would make the
  // thread join itself.
  thread_ = std::thread([this, onError = std::move(onError)] {
    if (!server_->listen_after_bind() && onError) onError("status interface stopped serving");
  });
  auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void LoopbackHttp::stop() {
  // Makes a second stop(), or one without a serving thread, do nothing; the destructor relies on
  // this after an explicit stop().
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

StatusServer::StatusServer(StatusSource source) : LoopbackHttp(statusPaths(std::move(source))) {}

base::Result<std::string> loopbackGet(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(kClientConnectSeconds);
  client.set_read_timeout(kClientReadSeconds);
  auto res = client.Get(path);
  // No response at all, such as a refused connection or a time-out, ends here; a busy path gives
  // "HTTP status 503: busy, try again" below.
  if (!res) return base::makeError(httplib::to_string(res.error()));
  if (res->status != 200)
    return base::makeError("HTTP status " + std::to_string(res->status) + ": " + res->body);
  return res->body;
}

}  // namespace vez::platform
