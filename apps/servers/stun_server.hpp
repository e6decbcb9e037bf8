// Our own STUN server for operators and tests: four UDP sockets (two
// addresses times two ports) on a loop thread of their own; each binding
// request is answered from the socket its CHANGE-REQUEST asks for.
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"

namespace vez::servers {

inline constexpr int kDefaultStunPort = 3478;

struct StunServerOptions {
  std::string listen;           // primary IP literal
  std::string alt;              // alternate IP literal of the same family
  int port = kDefaultStunPort;  // 0 picks a free one
  int altPort = 0;              // 0: port + 1, or a free one when port is 0
};

class StunServer {
 public:
  static base::Result<std::unique_ptr<StunServer>> start(const StunServerOptions& options);
  ~StunServer();
  StunServer(const StunServer&) = delete;
  StunServer& operator=(const StunServer&) = delete;

  void stop();  // idempotent
  int port() const;
  int altPort() const;

 private:
  struct Parts;
  explicit StunServer(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace vez::servers
