// The router role's running parts: the protocol core on its own loop thread,
// the main UDP port and the NAT-test port, RouterService on the main port's
// number over TCP, the address leases in SQLite and the router's RSA key pair
// in the data directory (created on first start).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "net/ip_address.hpp"
#include "router/router_settings.hpp"

namespace vez::servers {

// Files in the data directory. The private key is readable by its owner only.
inline constexpr const char* kRouterPrivateKeyFile = "router.key";
inline constexpr const char* kRouterPublicKeyFile = "router.pub";
inline constexpr const char* kLeaseDatabaseFile = "leases.db";
inline constexpr int kRouterKeyBits = 1680;

struct RouterOptions {
  std::string host;  // IP literal to listen on
  int port = 0;      // UDP and gRPC; 0 picks a free one
  int testPort = 0;  // 0 picks a free one
  std::string dataDir;
  net::IPNet pool;
  router::RouterSettings settings;
};

class RouterServer {
 public:
  static base::Result<std::unique_ptr<RouterServer>> start(const RouterOptions& options);
  ~RouterServer();
  RouterServer(const RouterServer&) = delete;
  RouterServer& operator=(const RouterServer&) = delete;

  // Stops serving; in-flight gRPC calls get a short grace. Idempotent.
  void stop();

  int port() const;
  int testPort() const;
  const std::string& publicKey() const;
  // The metrics text, copied on the router's loop; none when the loop does
  // not answer within a short bound (or has stopped). Thread-safe.
  std::optional<std::string> metricsText();

 private:
  struct Parts;
  explicit RouterServer(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace vez::servers
