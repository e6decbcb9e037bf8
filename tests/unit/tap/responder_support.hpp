// A MacSource over a fixed table whose fresh addresses count up, so tests see
// exactly which address was drawn.
#pragma once

#include <map>

#include "base/bytes.hpp"
#include "tap/mac_address.hpp"

namespace vez::tap::testing {

struct TableMacs {
  std::map<std::string, MacAddress> table;
  std::uint8_t nextFresh = 1;
  int freshDrawn = 0;

  // Both lambdas hold this, so the TableMacs must outlive the source and stay in place. Entries
  // added to the table later are still found.
  MacSource source() {
    return MacSource{[this](const net::IPAddress& ip) -> std::optional<MacAddress> {
                       auto it = table.find(ip.String());
                       if (it == table.end()) return std::nullopt;
                       return it->second;
                     },
                     [this] {
                       ++freshDrawn;
                       // The first draw ends in 01, the second in 02.
                       return MacAddress{0x00, 0x01, 0x02, 0x03, 0x04, nextFresh++};
                     }};
  }
};

// Anything but 0-9 and a-f is skipped, capital letters included, and an odd last digit is dropped.
inline base::Bytes hexBytes(std::string_view hex) {
  base::Bytes out;
  int nibbles = 0;
  std::uint8_t current = 0;
  for (char c : hex) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;  // spaces and separators
    // The cast to 8 bits pushes out the digits of the previous byte, so current needs no reset.
    current = static_cast<std::uint8_t>(current << 4 | v);
    if (++nibbles % 2 == 0) out.push_back(current);
  }
  return out;
}

inline base::Bytes operator+(base::Bytes a, const base::Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline base::Bytes firstBytes(base::Bytes bytes, std::size_t n) {
  // Cuts only if n is below the size; a larger n would pad with zeros.
  bytes.resize(n);
  return bytes;
}

}  // namespace vez::tap::testing
