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
  // Kept as header and packet together.
  base::Status writeSegment(base::ByteView header, base::ByteView packet) override {
    base::Bytes both(header.begin(), header.end());
    both.insert(both.end(), packet.begin(), packet.end());
    return writeRaw(both);
  }
  void close() override { closed = true; }

  std::vector<base::Bytes> written;
  bool failWrites = false;
  bool closed = false;
};

}  // namespace vez::testing
