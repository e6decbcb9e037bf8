#include "tap/checksum.hpp"

#include <bit>
#include <cstring>

namespace vez::tap {

std::uint32_t onesSum(base::ByteView data, std::uint32_t sum) {
  // Words in the machine's own order, eight bytes per load into two 64-bit
  // accumulators (no carry is lost below 2^32 loads): the one's complement
  // sum does not depend on byte order except for a swap of the folded
  // result (RFC 1071), which is undone once at the end.
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  for (; n >= 16; p += 16, n -= 16) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, p, 8);
    std::memcpy(&y, p + 8, 8);
    a += (x & 0xFFFFFFFFu) + (x >> 32);
    b += (y & 0xFFFFFFFFu) + (y >> 32);
  }
  a += b;
  if (n >= 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    a += (x & 0xFFFFFFFFu) + (x >> 32);
    p += 8;
    n -= 8;
  }
  if (n >= 4) {
    std::uint32_t x;
    std::memcpy(&x, p, 4);
    a += x;
    p += 4;
    n -= 4;
  }
  if (n >= 2) {
    std::uint16_t x;
    std::memcpy(&x, p, 2);
    a += x;
    p += 2;
    n -= 2;
  }
  while (a >> 16) a = (a & 0xFFFFu) + (a >> 16);
  std::uint64_t acc = sum;
  if constexpr (std::endian::native == std::endian::little) {
    acc += ((a & 0xFFu) << 8) | (a >> 8);
  } else {
    acc += a;
  }
  if (n == 1) acc += std::uint32_t{*p} << 8;  // an odd last byte, padded with zero
  while (acc >> 32) acc = (acc & 0xFFFFFFFFu) + (acc >> 32);
  return static_cast<std::uint32_t>(acc);
}

std::uint16_t foldComplement(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::uint32_t pseudoHeaderSum(base::ByteView source, base::ByteView destination, std::uint8_t protocol,
                              std::uint32_t segmentBytes) {
  std::uint32_t sum = onesSum(source);
  sum = onesSum(destination, sum);
  std::uint64_t acc = std::uint64_t{sum} + protocol + (segmentBytes >> 16) + (segmentBytes & 0xFFFFu);
  while (acc >> 32) acc = (acc & 0xFFFFFFFFu) + (acc >> 32);
  return static_cast<std::uint32_t>(acc);
}

}  // namespace vez::tap
