// The two seams through which the router core reaches out: sending one
// message (the app frames it with slice headers and sends it from the named
// port) and the RSA operations under the router's own key pair.
#pragma once

#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::router {

// Main: the router's UDP address (pulses, relay, introductions).
// Test: the NAT-test port on the same IP.
enum class Port { kMain, kTest };

class DatagramSink {
 public:
  virtual ~DatagramSink() = default;
  // message is one whole envelope; address is "ip:port" (IPv6 in brackets).
  // Send errors are the app's to log: UDP gives no delivery promise anyway.
  virtual void sendTo(Port from, const std::string& address, base::ByteView message) = 0;
};

class KeyCipher {
 public:
  virtual ~KeyCipher() = default;
  // Reverses what a node encrypted for the router with the router's public
  // key (chunked PKCS#1 v1.5, public-key direction).
  virtual base::Result<base::Bytes> openFromNode(base::ByteView sealed) = 0;
  // Encrypts under the router's private key, so that nodes decrypting with
  // the router's public key know the router vouched for the key.
  virtual base::Result<base::Bytes> vouch(base::ByteView publicKey) = 0;
};

}  // namespace vez::router
