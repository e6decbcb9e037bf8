// Helpers shared by the reassembly tests: byte strings cut into datagrams.
#pragma once

#include <vector>

#include "udp/slice.hpp"

namespace vez::udp::testing {

inline base::Bytes pattern(std::size_t n, std::uint8_t seed = 3) {
  base::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return out;
}

inline std::vector<base::Bytes> cut(base::ByteView payload, SequenceCounter& codes) {
  std::vector<base::Bytes> out;
  auto sent = sendFramed(payload, codes, [&](const OutgoingDatagram& d) -> base::Result<std::size_t> {
    out.push_back(d.join());
    return d.size();
  });
  if (!sent) out.clear();
  return out;
}

}  // namespace vez::udp::testing
