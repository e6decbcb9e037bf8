#include "platform/http/status_server.hpp"

#include <httplib.h>

#include <chrono>

namespace vez::platform {

namespace {
constexpr auto kStartWait = std::chrono::seconds(5);
}

StatusServer::StatusServer(StatusSource source)
    : source_(std::move(source)), server_(std::make_unique<httplib::Server>()) {
  auto answer = [this](const std::string& path) -> std::function<std::string()> {
    if (path == "/getvirtualip") return source_.virtualIp;
    if (path == "/getnetmask") return source_.netmask;
    return [this] { return std::string(source_.pulseRunning() ? "running" : "stoped"); };
  };
  for (const char* path : {"/getvirtualip", "/getnetmask", "/getpulsestatus"}) {
    auto body = answer(path);
    auto handler = [body](const httplib::Request&, httplib::Response& res) {
      res.status = 200;
      res.set_content(body(), "text/plain; charset=utf-8");
    };
    // Every method gets the same answer.
    server_->Get(path, handler);
    server_->Post(path, handler);
    server_->Put(path, handler);
    server_->Delete(path, handler);
    server_->Patch(path, handler);
    server_->Options(path, handler);
  }
}

StatusServer::~StatusServer() { stop(); }

base::Result<int> StatusServer::listen() {
  int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) return base::makeError("listen tcp 127.0.0.1:0: cannot bind");
  return port;
}

void StatusServer::serveInBackground(std::function<void(const std::string&)> onError) {
  thread_ = std::thread([this, onError = std::move(onError)] {
    if (!server_->listen_after_bind() && onError) onError("status interface stopped serving");
  });
  auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void StatusServer::stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

}  // namespace vez::platform
