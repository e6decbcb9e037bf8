// RawDevice that keeps every packet or frame the node writes to the system.
#pragma once

#include <vector>

#include "node/node_ports.hpp"

namespace vez::testing {

class FakeRawDevice final : public node::RawDevice {
 public:
  base::Status writeRaw(base::ByteView bytes) override {
    if (failWrites) return base::makeError("device gone");
    written.emplace_back(bytes.begin(), bytes.end());
    return {};
  }
  void close() override { closed = true; }

  std::vector<base::Bytes> written;
  bool failWrites = false;
  bool closed = false;
};

}  // namespace vez::testing
