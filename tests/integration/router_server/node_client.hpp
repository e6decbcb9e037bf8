// A stand-in node for the router tests: one UDP socket on 127.0.0.1 that
// frames and reads messages exactly as a node does (6-byte slice header, then
// the version-2 envelope), written here by hand so that it checks the
// router's bytes rather than sharing its codec.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.hpp"

namespace vez::testing {

struct Envelope {
  std::uint8_t type = 0;
  std::uint64_t group = 0;
  std::int32_t channel = 0;
  base::Bytes payload;
  std::string domain;
};

base::Bytes encodeEnvelope(const Envelope& e);
std::optional<Envelope> decodeEnvelope(base::ByteView bytes);

class NodeClient {
 public:
  NodeClient();
  ~NodeClient();
  NodeClient(const NodeClient&) = delete;
  NodeClient& operator=(const NodeClient&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  void send(int toPort, const Envelope& e);
  void sendRaw(int toPort, base::ByteView datagram);
  // The next message within limit, with the port it came from.
  std::optional<std::pair<Envelope, int>> receive(std::chrono::milliseconds limit);
  // The next message of one type within limit, skipping others.
  std::optional<Envelope> receiveType(std::uint8_t type, std::chrono::milliseconds limit,
                                      int* fromPort = nullptr);

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace vez::testing
