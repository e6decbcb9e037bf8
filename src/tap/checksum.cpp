#include "tap/checksum.hpp"

#include <bit>
#include <cstring>

namespace vez::tap {

std::uint32_t onesSum(base::ByteView data, std::uint32_t sum) {
  // Words in the machine's own order, eight bytes per load into two 64-bit
  // accumulators (no carry is lost below 2^32 loads): the one's complement
  // sum does not depend on byte order except for a swap of the folded
  // result (RFC 1071), which is undone once at the end.
  auto halves = [](std::uint64_t x) { return (x & 0xFFFFFFFFu) + (x >> 32); };
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  for (; n >= 16; p += 16, n -= 16) {
    std::uint64_t x[2];
    std::memcpy(x, p, 16);
    a += halves(x[0]);
    b += halves(x[1]);
  }
  // The whole words of the rest, in place in zeroed loads: the zeros add nothing.
  std::uint64_t rest[2] = {0, 0};
  const std::size_t whole = n & ~std::size_t{1};
  if (whole > 0) std::memcpy(rest, p, whole);  // an empty view may have no data pointer
  a += b + halves(rest[0]) + halves(rest[1]);
  p += whole;
  n -= whole;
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
