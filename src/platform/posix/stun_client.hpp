// The STUN client `Client` on a real socket: runs the NAT test of stun::NatTest
// against one server, doing the sends, the reads with their deadlines, name
// resolution and the interface check of `identical`. Discover blocks for up
// to four exchanges (about 40 s against a silent network); call it off any
// event loop.
#pragma once

#include <atomic>
#include <string>

#include "stun/nat_test.hpp"

namespace vez::platform {

// Writes one client log line to standard output with the time prefix.
void writeStunLogLine(std::string_view line);

class StunClient {
 public:
  std::string serverAddr;  // host:port
  std::string softwareName{"StunClient"};
  stun::TestLog log;  // both switches off: a quiet client

  // Type, mapped address (when Test 1 was answered) and error. When stop
  // becomes true the test ends within 100 ms with the error "stopped".
  stun::DiscoverResult Discover(const std::atomic<bool>* stop = nullptr) const;
};

// `NewClient`: a quiet client for server.
StunClient NewClient(std::string server);

}  // namespace vez::platform
