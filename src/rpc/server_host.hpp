// A gRPC server hosting the services of one vezserver process. Handlers are
// borrowed and must outlive the host. Plaintext, like every client of the node.
#pragma once

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/service_type.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "rpc/config_handler.hpp"

namespace vez::rpc {

// Requests of these services are a few short texts; anything larger is refused.
inline constexpr int kMaxRequestBytes = 1 << 20;
inline constexpr std::chrono::seconds kShutdownGrace{5};

class ServerHost {
 public:
  ServerHost();
  ~ServerHost();
  ServerHost(const ServerHost&) = delete;
  ServerHost& operator=(const ServerHost&) = delete;

  void addConfigService(ConfigHandler& handler);
  // Adds a service built elsewhere in rpc (for the other server roles).
  void addService(std::unique_ptr<grpc::Service> service);
  // Raises the request limit (kMaxRequestBytes) for services that take
  // larger messages; call before start().
  void setMaxRequestBytes(int bytes) { maxRequestBytes_ = bytes; }

  // Listens on "host:port" (port 0 picks a free one) and returns the bound port.
  base::Result<int> start(const std::string& listenAddress);
  // Stops accepting calls; calls in flight get kShutdownGrace to finish.
  void shutdown();

 private:
  std::vector<std::unique_ptr<grpc::Service>> services_;
  std::unique_ptr<grpc::Server> server_;
  int maxRequestBytes_ = kMaxRequestBytes;
};

}  // namespace vez::rpc
